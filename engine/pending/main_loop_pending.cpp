// Stand-in until the main loop and start-up processing exist (see README.md).
#include "engine/engine.h"

namespace corvane {

bool Engine::getVar(std::string& out, const std::string& name, bool recurse) const {
  return Obj::getVar(out, name, recurse);
}

}  // namespace corvane
