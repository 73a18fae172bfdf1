#pragma once

// corvane::project::Timeline: the composition whose media lie at time
// offsets on one time line, inside groups and tracks, with cue markers
// (corvane::project::Cue) placed at times.

#include <string>
#include <vector>

#include "project/composition.h"

namespace corvane::project {

class Timeline : public Composition {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Timeline", "class corvane::project::Composition")
  CORVANE_OBJ_CLASS_TAG("timeline")

  using Composition::Composition;

  bool executeScript(const std::string& text) override;
  // statusTime and statusFrame from the time; no duration.
  void setStatusValues() override;
  // The media of the subtree in reverse pre-order.
  std::vector<Obj*> getMediaList() override;
  // Starts every media at the current time; a ref names a cue marker to
  // seek to.
  bool onPlay(const std::string& ref) override;
  bool onStop() override;
  bool onPause() override;
  // "cues", "lb-text", "rb-text".
  void getStatusExtra(json& status) override;

  // The first number in the name of the last direct cue marker passed; 0
  // before the first.
  int getCurrentCueIndex() const;
};

}  // namespace corvane::project
