#pragma once

// Shift+Esc toggles show mode once per press: holding both keys fires once,
// releasing either re-arms.

namespace corvane::player {

class ShiftEscEdge {
 public:
  // True when both keys are down now and were not both down at the last call.
  bool update(bool shiftDown, bool escDown) {
    const bool both = shiftDown && escDown;
    const bool fire = both && !wasBoth_;
    wasBoth_ = both;
    return fire;
  }

 private:
  bool wasBoth_ = false;
};

}  // namespace corvane::player
