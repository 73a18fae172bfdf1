#pragma once

// corvane::ProjectObj: the common base of every class of the project model
// (Project, System, Screen, Field, the compositions, Cue, Group, Track). It
// gives them the one child factory that rebuilds a saved tree.

#include <cstdint>
#include <string>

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
  // and started. False (logged) when no handler opened it.
  bool loadSavedMedia(const json& saved);

  // The Engine above this object (the parent when it is one); null outside
  // an Engine's tree.
  Engine* findEngine() const;
  // The project this object belongs to (the parent when it is one).
  Project* findProject() const;

  // Takes the next number of the counter value at key: the value read (1
  // when absent or no number, a float truncated), which is stored plus one.
  // Numbers are never given back; the counter stops at the largest value.
  std::int64_t takeCounter(const char* key);
};

}  // namespace corvane
