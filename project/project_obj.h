#pragma once

// corvane::ProjectObj: the common base of every class of the project model
// (Project, System, Screen, Field, the compositions, Cue, Group, Track). It
// gives them the one child factory that rebuilds a saved tree, and keeps the
// saved elements that a load could not open.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/obj.h"

namespace corvane {

class Engine;
class Project;

class ProjectObj : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::ProjectObj", "class corvane::Obj")

  ProjectObj(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

  // Builds the child that a saved element describes, by its "_type":
  // Timeline, CueList, Group, Track, Cue, Screen and Field are made and
  // appended; a System element answers the existing child "system"; a media
  // element is opened through the Engine's media registry (and answers
  // null, the media being in place already); anything else is skipped.
  Obj* createChild(const json& saved) override;
  // A saved media element: opened through Engine::loadMediaByPath with its
  // saved values, appended to this object, given its saved uid and name
  // and started. False with the reason (nothing logged) when no handler
  // opened it.
  bool loadSavedMedia(const json& saved, std::string& why);

  // Loads the object's own part, then each saved element in order. An
  // element that cannot be opened (of a type not made here, a media item
  // whose file is missing or that no handler takes, no object at all) is
  // kept as it was saved and logged once. It is no child, so playback,
  // status and the routes never meet it; toJson writes it back unchanged
  // in its place among the children, and the next load tries it again.
  bool fromJson(const json& saved) override;
  json toJson() const override;

  // A saved element kept unopened; it is written after the first
  // `position` children (after all of them when fewer are left).
  struct e_kept_element {
    std::size_t position = 0;
    json saved;
  };
  const std::vector<e_kept_element>& keptElements() const { return kept_; }

  // The Engine above this object (the parent when it is one); null outside
  // an Engine's tree.
  Engine* findEngine() const;
  // The project this object belongs to (the parent when it is one).
  Project* findProject() const;

  // Takes the next number of the counter value at key: the value read (1
  // when absent or no number, a float truncated), which is stored plus one.
  // Numbers are never given back; the counter stops at the largest value.
  std::int64_t takeCounter(const char* key);

 private:
  // A project class or the System of the table: made (or found) and
  // appended; null for any other element.
  Obj* makeChild(const json& saved);
  // Opens one saved element as a child; false with the reason when not.
  bool openElement(const json& saved, std::string& why);

  std::vector<e_kept_element> kept_;  // in file order; changed only by a load
};

}  // namespace corvane
