// One frame of the GL thread, as far as the frame exists yet: clear the
// output with the Engine's clear colour, run the posted GL tasks, swap.
// The full render frame (media and target updates, project tick, screens,
// presentation, test pattern, overlay) replaces this file.
#include <mutex>

#include "engine/engine.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl.h"
#include "render/gl_thread/gl_task_gate.h"
#include "render/window/window.h"

namespace corvane {

bool Engine::GL_renderFrame() {
  platform::gl::EglContext* context = nullptr;
  {
    std::lock_guard lock(renderLock);
    Window* root = glRootWindow(*this);
    if (root == nullptr || root->glContext() == nullptr) return error("No main wnd");
    context = root->glContext();
    if (context->headless()) {
      // The offscreen surface follows the window's size.
      const platform::gl::SurfaceTarget target = root->dc();
      if (target.width > 0 && target.height > 0) context->resize(target.width, target.height);
    }
    glViewport(0, 0, context->width(), context->height());
    glClearColor(clearColor.r, clearColor.g, clearColor.b, clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    GL_runTasks();
  }
  context->swapBuffers();
  return true;
}

}  // namespace corvane
