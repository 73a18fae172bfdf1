#pragma once

namespace corvane::platform::gl {

// The handle of the GL context current on this thread (the EGL context;
// HGLRC in the original design), null when none is current. Used as a key
// for per-context GL objects.
void* currentContextHandle();

}  // namespace corvane::platform::gl
