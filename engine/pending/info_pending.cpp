// Stand-in until the Engine's status exists (see README.md): the info
// channel pushes null, as it does without an Engine.
#include <atomic>

#include "engine/engine.h"

namespace corvane {

json Engine::getInfo() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) error("getInfo() : no engine status in this build");
  return json();
}

}  // namespace corvane
