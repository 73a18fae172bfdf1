#pragma once

// corvane::project::Group: a folder of tracks in a timeline. Its values
// (visibility, alpha, audio) are read by the media below it.

#include <string>

#include "project/project_obj.h"

namespace corvane::project {

class Group : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Group", "class corvane::project::Group")
  CORVANE_OBJ_CLASS_TAG("group")

  Group(Obj* parent, std::string name);

  json getLayout() override;
  // The field's hook: each change logged, "count" clamped to 0..100.
  bool onValueChange(const std::string& path, json& target, const json& value) override;
};

}  // namespace corvane::project
