#pragma once

// corvane::config::System ("system", config_system.json): background
// colour, output message time, global variables ("_sl_var") and autosave.
// "autosave.period" is minutes held as a text.

#include <string>

#include "foundation/config_obj.h"

namespace corvane::config {

class System : public ConfigObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::config::System", "class corvane::ConfigObj")
  CORVANE_OBJ_CLASS_TAG("config_system")

  System(Obj* parent, std::string name);

  const char* fileName() const override { return "config_system.json"; }
  json getLayout() override;
};

}  // namespace corvane::config
