#pragma once

// STAND-IN: the warp-file target handler is not built yet.
// corvane::th::zwf::Manager registers as "zwf", says at registration that it
// is missing, and makes no target, so a warp-file target path finds none,
// as a path that no handler takes. Whoever builds the
// handler deletes this file and includes "render/targets/zwf/manager.h" in
// its place in engine/registry/register_handlers.cpp.

#include <string>
#include <utility>

#include "render/targets/target_manager.h"

namespace corvane::th::zwf {

class Manager : public corvane::TargetManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::PendingTargetManager", "class corvane::TargetManager")

  Manager(Obj* parent, std::string name) : corvane::TargetManager(parent, std::move(name)) {
    error("corvane::th::zwf::Manager is not built yet: \"{}\" makes no target", this->name());
  }
  // createTarget stays the base's: null for every path.
};

}  // namespace corvane::th::zwf
