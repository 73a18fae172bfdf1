// Cue script lines are not built yet: a line is logged and dropped.

#include "engine/engine.h"

namespace corvane {

bool Engine::processScriptLine(Obj* owner, const std::string& line) {
  return error("processScriptLine() : script lines are not built yet, dropped ({}) from {}", line,
               owner != nullptr ? owner->name() : std::string());
}

}  // namespace corvane
