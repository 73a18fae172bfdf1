#pragma once

#include <string>
#include <vector>

namespace corvane::platform::gl {

// What the current context is.
struct GlInfo {
  int major = 0;
  int minor = 0;
  bool compatibility = false;  // the compatibility profile (immediate mode) is there
  bool debug = false;          // a debug context
  std::string version;         // GL_VERSION
  std::string renderer;        // GL_RENDERER
};

// Loads the GL entry points through GLEW for the context current on this
// thread and checks that every entry point the renderer calls is there.
// Under EGL glewInit answers GLEW_ERROR_NO_GLX_DISPLAY although the GL entry
// points load; that answer is accepted. False with the reason in error (the
// GLEW error, a version below 4.3, or the missing entry points by name).
bool loadGlEntryPoints(std::string& error);

// The names of the needed entry points that are not loaded (after
// loadGlEntryPoints); empty when all are there.
std::vector<std::string> missingGlEntryPoints();

// Version and profile of the current context.
GlInfo currentGlInfo();

}  // namespace corvane::platform::gl
