// Stand-in until the media and target registry exists (see README.md).
#include "engine/engine.h"

namespace corvane {

bool Engine::registerHandlers() {
  return error("registerHandlers() : no media or target handlers in this build");
}

}  // namespace corvane
