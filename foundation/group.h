#pragma once

// A plain named container (the Engine's "perf", "media-manager",
// "target-manager", "comm" and "audio").

#include <string>

#include "foundation/obj.h"

namespace corvane {

class Group : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Group", "class corvane::Group")

  Group() = default;
  Group(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
};

}  // namespace corvane
