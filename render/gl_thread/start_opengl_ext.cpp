/*
 * Opens a throwaway headless 16x16 context only so the GL entry points can be loaded while it is
 * current, then releases and destroys it. Each failure is logged and returns false.
 */
#include "render/gl_thread/start_opengl_ext.h"

#include <string>

#include "foundation/nkx/log.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_loader.h"

namespace corvane {

bool util_StartOpenGLExt() {
  nkx::log::write("[BEGIN] Global / util_StartOpenGLExt()");
  std::string error;
  platform::gl::SurfaceTarget aux;  // headless 16x16, never shown
  aux.width = 16;
  aux.height = 16;
  auto context = platform::gl::EglContext::create(aux, error);
  // A null context means create failed and only error holds the reason; otherwise the reason comes
  // from the context's own lastError.
  if (!context || !context->makeCurrent()) {
    nkx::log::write("[ERROR] Global / util_StartOpenGLExt() : " + (context ? context->lastError() : error));
    return false;
  }
  const bool loaded = platform::gl::loadGlEntryPoints(error);
  context->releaseCurrent();
  context.reset();
  if (!loaded) {
    nkx::log::write("[ERROR] Global / util_StartOpenGLExt() : " + error);
    return false;
  }
  nkx::log::write("[END] Global / util_StartOpenGLExt()");
  return true;
}

}  // namespace corvane
