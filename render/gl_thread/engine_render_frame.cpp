// One frame of the GL thread, in its fixed order: clock, trashed media,
// media managers, target use counts, clear, the test pattern under the
// output ("show-test" 2), target managers and targets, the project tick,
// the posted GL tasks, the screens, their presentation, the test pattern
// over the output ("show-test" 1), the diagnostics overlay, then the swaps
// outside the render lock.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/contain.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl.h"
#include "platform/window/window_messages.h"
#include "platform/window/window_system.h"
#include "project/project.h"
#include "project/screen.h"
#include "render/gl/font.h"
#include "render/gl_thread/gl_task_gate.h"
#include "render/gl_thread/pixel_matrix.h"
#include "render/gl_thread/test_pattern.h"
#include "render/targets/target.h"
#include "render/window/window.h"

namespace corvane {

namespace pw = platform::window;

namespace {

double steadySeconds() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count()) /
         1e9;
}

// One placement of the test pattern each; raised by 10 per drawing. The GL
// thread of each Engine is the only one that draws, so one pair per Engine.
struct e_pattern_phases {
  std::int64_t under = 0;  // "show-test" 2
  std::int64_t over = 0;   // "show-test" 1
};

e_pattern_phases& phasesOf(const Engine& engine) {
  // The GL thread is the only reader and writer; a later Engine at the same
  // address (tests) starts from 0 again.
  thread_local const Engine* owner = nullptr;
  thread_local double ownerStart = 0.0;
  thread_local e_pattern_phases phases;
  if (owner != &engine || ownerStart != engine.startTime) {
    owner = &engine;
    ownerStart = engine.startTime;
    phases = {};
  }
  return phases;
}

Project* projectOf(const Engine& engine) { return engine.findByPath<Project>("project"); }

void blendingOn() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
}

// The window as the window system has it now: one read under its lock, so
// size and position always belong to the same placement.
struct e_frame_window {
  int width = 0;
  int height = 0;
  pw::RECT rect;
};

e_frame_window frameWindow(const Window& root) {
  e_frame_window w;
  if (root.hwnd() == 0 || !pw::windowSystem().getWindowRect(root.hwnd(), w.rect)) return w;
  w.width = w.rect.width();
  w.height = w.rect.height();
  return w;
}

}  // namespace

bool Engine::GL_renderFrame() {
  Window* root = nullptr;
  int showTest = 0;
  e_frame_window win;
  platform::gl::EglContext* context = nullptr;
  {
    std::unique_lock lock(renderLock);
    root = glRootWindow(*this);
    if (Obj* global = findChild("global"))
      showTest = static_cast<int>(nkx::jpath::getInt64(global->values(), "show-test", 0));
    if (root == nullptr || root->glContext() == nullptr) return error("No main wnd");

    win = frameWindow(*root);
    const int W = win.width;
    const int H = win.height;
    context = root->glContext();
    if (context->headless() && W > 0 && H > 0) context->resize(W, H);  // the pbuffer follows the window
    context->makeCurrent();

    const double now = steadySeconds() - startTime - 1.0;
    engineTime.store(now);
    engineTimeCopy = now;

    GL_updateTrash();
    updateMedia(now);
    for (auto& entry : targetCache) entry.second->useCount = 0;

    glViewport(0, 0, W, H);
    glClearColor(clearColor.r, clearColor.g, clearColor.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    blendingOn();

    e_pattern_phases& phases = phasesOf(*this);
    e_test_pattern_scene scene;
    scene.width = W;
    scene.height = H;
    scene.left = win.rect.left;
    scene.top = win.rect.top;
    scene.right = win.rect.right;
    scene.bottom = win.rect.bottom;
    scene.displays = &displays;
    scene.frames = frameCounter.load();
    scene.labelFont = overlayFont32.get();
    scene.titleFont = overlayFont64.get();

    if (showTest == 2) {
      setLegacyPixelProjection(W, H);
      if (W > 0 && H > 0) drawTestPattern(scene, phases.under);
    }

    updateTargets(now);
    for (auto& entry : targetCache) {
      Target* t = entry.second;
      if (!t->failed && !contain(t, "prepare", t->name(), [&] { t->prepare(now); })) t->failed = true;
    }

    GL_updateProject(context, now);
    GL_runTasks();
    GL_renderScreens();
    GL_presentProject(context, W, H);

    context->makeCurrent();
    glViewport(0, 0, W, H);
    blendingOn();
    setLegacyPixelProjection(W, H);

    if (showTest == 1 && W > 0 && H > 0) drawTestPattern(scene, phases.over);

    const bool scrollLock = (pw::windowSystem().getKeyState(pw::VK_SCROLL) & 1) != 0;
    if (scrollLock && nkx::jpath::getBool(values_, "diagnostics", false)) {
      glViewport(0, 0, W, H);
      blendingOn();
      setLegacyPixelProjection(W, H);
      const e_matrix mvp = pixelMatrix(W, H);
      GL_drawDiagnostics(mvp.data(), W, H);
    }
  }

  // Outside the render lock: a swap may wait for the display.
  for (Window* child : root->getChildrenExact<Window>()) {
    platform::gl::EglContext* c = child->glContext();
    if (c == nullptr) continue;
    c->makeCurrent();
    c->swapBuffers();
  }
  context->makeCurrent();
  context->swapBuffers();
  return true;
}

bool Engine::GL_updateProject(void* context, double time) {
  (void)context;  // the project tick draws nothing
  Project* project = projectOf(*this);
  if (project == nullptr) return true;
  // Every target an object of the project names is made (and counted as
  // used) before anything renders.
  for (Obj* o : project->getChildren(true)) {
    const std::string path = nkx::jpath::getString(o->values(), "target", "");
    if (!path.empty()) getTarget(nkx::str::fromUtf8(path));
  }
  project->update(time);
  return true;
}

bool Engine::GL_renderScreens() {
  Project* project = projectOf(*this);
  if (project == nullptr) return true;
  for (project::Screen* screen : project->getChildren<project::Screen>()) screen->render();
  return true;
}

bool Engine::GL_presentProject(void* context, int width, int height) {
  Project* project = projectOf(*this);
  if (project == nullptr) return true;
  project->present(context, width, height);
  return true;
}

}  // namespace corvane
