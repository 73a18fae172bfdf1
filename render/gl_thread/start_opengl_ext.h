#pragma once

namespace corvane {

// Loads the GL entry points through a temporary offscreen context and checks
// that every entry point the renderer calls is there. True when they are.
bool util_StartOpenGLExt();

}  // namespace corvane
