#pragma once

// A test Engine on a throw-away work folder with the monitors a test names,
// and a project made in it.

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "platform/display/monitors.h"
#include "project/project.h"
#include "support/engine_sandbox.h"

namespace corvane::test {

using Monitors = std::vector<platform::display::Monitor>;

inline Monitors sideBySide() {
  return {{0, "A", 0, 0, 1920, 1080, true}, {1, "B", 1920, 0, 1920, 1080, false}};
}
inline Monitors single() { return {{0, "A", 0, 0, 1920, 1080, true}}; }

struct ProjectFixture {
  explicit ProjectFixture(const Monitors& monitors, bool defaultScreen = true)
      : engine("engine", box.work, box.documents) {
    engine.displays.enumerateFrom(monitors);
    project = engine.addChild<Project>("project", defaultScreen);
  }
  EngineSandbox box;
  Engine engine;
  Project* project = nullptr;
};

}  // namespace corvane::test
