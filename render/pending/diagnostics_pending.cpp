// The diagnostics overlay is not built yet (see README.md). The render
// frame calls it every frame while "diagnostics" and Scroll Lock are on, so
// it stays silent and draws nothing.
#include "engine/engine.h"

namespace corvane {

void Engine::GL_drawDiagnostics(const float*, int, int) {}

}  // namespace corvane
