#pragma once

// corvane::config::Startup ("startup", config_startup.json): the project,
// composition and cue to start with, show mode at start-up and the delay of
// the automatic play.

#include <string>

#include "foundation/config_obj.h"

namespace corvane::config {

class Startup : public ConfigObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::config::Startup", "class corvane::ConfigObj")
  CORVANE_OBJ_CLASS_TAG("config_startup")

  Startup(Obj* parent, std::string name);

  const char* fileName() const override { return "config_startup.json"; }
  // Built from the Engine's open project; null without one.
  json getLayout() override;
  // Logs "Command = <text>"; the button commands belong to the front end.
  bool onCommand(const std::string& text) override;
};

}  // namespace corvane::config
