#pragma once

#include <string>

#include "render/targets/target_manager.h"

namespace corvane::th::zwf {

// The handler "zwf" of warp-file targets: every path ending in ".zwf" (any
// case) becomes a Target opened from that calibration.
class Manager : public TargetManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::th::zwf::Manager", "class corvane::TargetManager")

  Manager(Obj* parent, std::string name);

  corvane::Target* createTarget(const std::wstring& path) override;

  // Whether the path's extension (after the last '.' of its last element)
  // is ".zwf" in any case.
  static bool takesPath(const std::string& path);
};

}  // namespace corvane::th::zwf
