/*
 * Returns the calling thread's current EGL context as an opaque pointer, with EGL_NO_CONTEXT
 * mapped to null.
 */
#include "platform/gl/current_context.h"

#include <EGL/egl.h>

namespace corvane::platform::gl {

void* currentContextHandle() {
  EGLContext context = eglGetCurrentContext();
  return context == EGL_NO_CONTEXT ? nullptr : static_cast<void*>(context);
}

}  // namespace corvane::platform::gl
