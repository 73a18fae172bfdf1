#pragma once

// corvane::project::Field: a rectangle on a screen into which media are
// placed. A media names a field, the field names its screen ("screen":
// "$[screens]/" + varname, or the bare varname; empty or unknown: the
// project's first screen). Once per frame the project tick calls getRect,
// which resolves the screen and z, and stores the result in rect.

#include <cstdint>
#include <string>

#include "project/project_obj.h"
#include "project/rect.h"

namespace corvane::project {

class Screen;

class Field : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Field", "class corvane::project::Field")
  CORVANE_OBJ_CLASS_TAG("field")

  Field(Obj* parent, std::string name);

  // Resolves and stores screen and z, and returns the field's rectangle in
  // pixels of its screen's canvas ({0,0,0,0} without a screen or canvas).
  e_rect getRect();

  json getLayout() override;
  // Logs each change; "count" is stored as an integer clamped to 0..100.
  // Shared with corvane::project::Group.
  bool onValueChange(const std::string& path, json& target, const json& value) override;
  static bool fieldValueChange(const Obj& owner, const std::string& path, json& target,
                               const json& value);
  bool onSetValue(const std::string& path, const json& value) override;
  bool onCommand(const std::string& text) override;

  // Read by the media mapping and the screen guides; written by the tick.
  e_rect rect;
  std::int32_t z = 0;
  Screen* screen = nullptr;  // not owned
};

// "box.align" anchors and their positions: the nine texts "TL" .. "BR".
// False for any other text.
bool anchorPosition(const std::string& align, int W, int H, int fw, int fh, int& px, int& py);

}  // namespace corvane::project
