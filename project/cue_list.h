#pragma once

// corvane::project::CueList: the composition that plays its direct media
// children (its cues, numbered 1, 2, ... in child order) one at a time.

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
  bool broadcastStatus() override;
  std::vector<Obj*> getMediaList() override;
  bool onPlay(const std::string& ref) override;
  bool onStop() override;
  bool onPause() override;
  void getStatusExtra(json& status) override;

  // Starts the clock when stopped (resumes it when paused), asks item (and
  // its linked media) to start in cue mode and every other item to stop.
  // With no item every item stops. Always true.
  bool gotoCue(Obj* item);
};

}  // namespace corvane::project
