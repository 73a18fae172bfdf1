// Stand-in until the output window start exists (see README.md).
#include "engine/engine.h"

namespace corvane {

bool Engine::start_windows() { return error("start_windows() : no output window in this build"); }

}  // namespace corvane
