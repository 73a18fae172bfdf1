#pragma once

// corvane::Globals: the Engine's child "global", the process-wide switches
// in its values. Never saved: every start begins with the defaults.
//
//   "show-mode"     false   output window on top, show-mode fade
//   "show-test"     0       display test pattern (0 none, 1 and 2)
//   "audio-volume"  100.0   global audio volume in percent
//   "audio-mute"    false
//   "video-mute"    false
//   "show-guides"   false   screen guidelines

#include <string>

#include "foundation/obj.h"

namespace corvane {

class Globals : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Globals", "class corvane::Globals")

  Globals(Obj* parent, std::string name);
};

}  // namespace corvane
