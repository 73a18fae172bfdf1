#pragma once

// corvane::project::CueList: the composition that plays its direct media
// children (its cues, numbered 1, 2, ... in child order) one at a time.
// Which item plays is not stored here: it is the cue state of the items
// (0 idle, 1 playing, 2 fading out), kept by the media.

#include <string>
#include <vector>

#include "project/composition.h"

namespace corvane::project {

class CueList : public Composition {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::CueList", "class corvane::project::Composition")
  CORVANE_OBJ_CLASS_TAG("cuelist")

  using Composition::Composition;

  bool executeScript(const std::string& text) override;
  // From the playing cue: its play time, frame and "duration".
  void setStatusValues() override;
  // The media of the subtree in pre-order.
  std::vector<Obj*> getMediaList() override;
  // A ref starts the cue of its first number (the others go on); without
  // one a stopped list starts its first item and a paused one resumes its
  // playing items.
  bool onPlay(const std::string& ref) override;
  bool onStop() override;
  bool onPause() override;
  // "lb-text" "Next cue" and "rb-text" the rest of the playing cue, when
  // there is a next one.
  void getStatusExtra(json& status) override;

  // Starts the clock when stopped (resumes it when paused), asks item (and
  // its linked media) to start in cue mode and every other item to stop:
  // at once when the list was paused, else with its fade-out. With no item
  // (or one that is not a direct item) every item stops. Always true.
  bool gotoCue(Obj* item);

  // The position inside the item (its play time).
  static double playTimeOf(const Obj& item);
};

}  // namespace corvane::project
