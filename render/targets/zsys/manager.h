#pragma once

#include <string>

#include "render/targets/target_manager.h"

namespace corvane::th::zsys {

class CTargetSetList;

// The handler "zsys" of plain, unwarped targets:
//   $[zsys]/[display]/<name>/<x>,<y>,<w>,<h>   a display region
//   $[custom_target]/<set file>/<name>         a custom target of a set file
// Its children: the custom target set list (made by start), then the
// targets it made, in creation order.
class Manager : public TargetManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::th::zsys::Manager", "class corvane::TargetManager")

  Manager(Obj* parent, std::string name);

  // Makes "custom-target-set-list" and, under an Engine, loads it from the
  // work folder's "target" folder. True.
  bool start() override;
  corvane::Target* createTarget(const std::wstring& path) override;

  CTargetSetList* setList() const;

  // Whether the path names a display region or a custom target.
  static bool takesPath(const std::string& path);
};

}  // namespace corvane::th::zsys
