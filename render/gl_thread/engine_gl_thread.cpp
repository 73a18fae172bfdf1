// The GL thread: owns the one GL context (made on the root output window),
// bakes the fonts of the test pattern and the overlay, starts the GL side of
// the media handlers and renders frames until it is asked to stop.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "engine/engine.h"
#include "foundation/contain.h"
#include "foundation/perf.h"
#include "media/media_manager.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/frame_pacer.h"
#include "platform/gl/gl_loader.h"
#include "platform/gl/gl_thread_priority.h"
#include "render/gl/font.h"
#include "render/gl_thread/frame_rate.h"
#include "render/gl_thread/gl_task.h"
#include "render/gl_thread/gl_task_gate.h"
#include "render/gl_thread/start_opengl_ext.h"
#include "render/window/window.h"

namespace corvane {

namespace {

constexpr std::uintmax_t kMaxFontBytes = 64u << 20;  // far above any real font

double steadySeconds() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count()) /
         1e9;
}

// The whole file; empty when it is missing, unreadable or absurdly large.
std::vector<std::uint8_t> readFontFile(const char* name) {
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<std::uintmax_t>(size) > kMaxFontBytes) return {};
  std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

// A missing or empty file leaves the font unbaked; text drawn with it draws nothing.
std::shared_ptr<nkx::gl::Font> bakeFont(const char* file, int pixelSize) {
  auto font = std::make_shared<nkx::gl::Font>();
  const auto bytes = readFontFile(file);
  if (!bytes.empty()) font->create(bytes, file, pixelSize);
  return font;
}

// The media handler managers, pre-order: the media-manager family below the
// Engine's group "media-manager", where the handlers register. Only that
// group is walked, so the parts of the tree that grow meanwhile (counters,
// the project) are not read. Under the render lock.
std::vector<MediaManager*> mediaManagers(Engine& engine) {
  Obj* group = engine.findChild("media-manager");
  if (group == nullptr) return {};
  return group->getChildren<MediaManager>(true);
}

Window* lockedRootWindow(Engine& engine) {
  std::lock_guard lock(engine.renderLock);
  return glRootWindow(engine);
}

void glOnStop(Engine& engine) {
  Obj::ScopeLog s(&engine, "GL_on_stop");
  std::lock_guard lock(engine.renderLock);
  if (glRootWindow(engine) == nullptr) {
    engine.error("No main wnd");
    engine.error("Cannot stop GL");
    return;
  }
  for (MediaManager* manager : mediaManagers(engine))
    contain(manager, "gl_stop", manager->name(), [manager] { manager->gl_stop(); });
}

void glThreadEntry(Engine* engine, std::shared_future<void> resume) {
  setGlThreadOf(engine);
  resume.wait();
  // What throws past the frame's own guards (the GL start, the GL stop)
  // ends the GL thread with a line, never the player; the posters learn it.
  if (!contain(engine, "GL_Worker", "", [engine] { engine->GL_Worker(); })) failQueuedGlTasks(*engine);
  setGlThreadOf(nullptr);
  engine->glThreadEnded.set();  // last: destroy() may join right after
}

// One frame, with what throws out of it caught: the frame is lost, the
// show goes on with the next one. A frame that throws every time is
// logged once a second with the count.
class FrameFailures {
 public:
  void run(Engine& engine) {
    try {
      engine.GL_renderFrame();
      return;
    } catch (...) {
      ++count_;
      const double now = steadySeconds();
      if (count_ > 1 && now - lastLine_ < 1.0) return;
      lastLine_ = now;
      logThrown(&engine, "GL_renderFrame", count_ > 1 ? fmt::format("{} frames lost", count_) : "");
      count_ = 0;
    }
  }

 private:
  long count_ = 0;
  double lastLine_ = -1.0;
};

}  // namespace

bool Engine::start_GL() {
  ScopeLog s(this, "start_GL()");
  if (glThread.joinable()) return error("start_GL() : the GL thread exists already");
  glThreadEnded.reset();
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  {
    // Tasks posted from now on wait for the first frame (or fail with the start).
    std::lock_guard lock(glTaskLock);
    openGlTasks(this);
  }
  try {
    // The thread waits for resume, as a thread created suspended does: the
    // state word must read 1 before it moves it on.
    glThread = std::thread(glThreadEntry, this, resumed);
  } catch (const std::system_error& e) {
    failQueuedGlTasks(*this);
    return error("CreateThread failed (err={})", e.code().value());
  }
  glState.store(kGlCreated);
  addPerf("main::gl", "global", "Main", "", "fps", "fps");
  resume.set_value();
  return true;
}

bool Engine::GL_Worker() {
  ScopeLog s(this, "GL_Worker()");
  {
    // Best effort: a refused priority costs smoothness under load, nothing else.
    std::string why;
    if (!platform::gl::raiseThreadPriority(why)) log("Cannot set priority: {}", why);
  }
  std::int32_t expected = kGlCreated;
  if (!glState.compare_exchange_strong(expected, kGlStarting)) {
    // Stopped before it started: nothing to start or stop.
    failQueuedGlTasks(*this);
    return false;
  }
  if (!GL_on_start()) {
    error("GL_Worker_Fail");
    failQueuedGlTasks(*this);
    return false;
  }
  expected = kGlStarting;
  if (glState.compare_exchange_strong(expected, kGlRunning)) {
    // Swap does not wait for vertical sync under Xvfb or headless: keep the rate.
    platform::gl::FramePacer pacer;
    FrameFailures failures;
    while (glState.load() == kGlRunning) {
      const double t0 = steadySeconds();
      failures.run(*this);
      Perf* perf = getPerf("main::gl");
      if (outputChanged.exchange(false)) {
        if (perf != nullptr) perf->reset();
        if (Window* root = lockedRootWindow(*this); root != nullptr && root->glContext() != nullptr)
          root->glContext()->setSwapInterval(1);
      }
      pacer.pace();
      const double fps = glFrameRate(steadySeconds() - t0);
      if (perf != nullptr) perf->addValue(fps);
      frameCounter.fetch_add(1);
    }
  }
  glState.store(kGlStopping);
  failQueuedGlTasks(*this);
  glOnStop(*this);
  {
    // The context goes with the thread that made it and used it, together
    // with its X connection; the text program kept for it goes first.
    std::lock_guard lock(renderLock);
    if (Window* root = glRootWindow(*this); root != nullptr && root->glContext() != nullptr) {
      nkx::gl::Font::releaseContextProgram();
      root->glContext()->releaseCurrent();
      root->setGlContext(nullptr);
    }
  }
  glState.store(kGlEnded);
  return true;
}

bool Engine::GL_on_start() {
  ScopeLog s(this, "GL_on_start");
  Window* root = lockedRootWindow(*this);
  if (root == nullptr) return error("No main wnd");
  if (!util_StartOpenGLExt()) return error("mainWorker() / Cannot start GLEW");

  const platform::gl::SurfaceTarget target = root->dc();
  if (!root->hasDc() || (target.x11Display.empty() && target.width <= 0)) {
    log("no device context on the root window");
    return error("mainWorker() / Cannot create context");
  }
  std::string why;
  auto context = platform::gl::EglContext::create(target, why);
  if (!context || !context->makeCurrent()) {
    log("{}", context ? context->lastError() : why);
    return error("mainWorker() / Cannot create context");
  }
  root->setGlContext(std::move(context));
  log("PASS1");
  if (!platform::gl::loadGlEntryPoints(why)) log("{}", why);
  const platform::gl::GlInfo info = platform::gl::currentGlInfo();
  log("OpenGL {} ({}{})", info.version, info.renderer, info.compatibility ? ", compatibility" : "");

  log("Loading overlay font...");
  try {
    overlayFont32 = bakeFont("overlay-font.ttf", 32);
    overlayFont64 = bakeFont("overlay-font.ttf", 64);
  } catch (const std::exception&) {
    error("Cannot load overlay font");
  }
  log("Diagnostics font...");
  try {
    diagnosticsFont24 = bakeFont("diagnostics-font.ttf", 24);
    diagnosticsFont64 = bakeFont("diagnostics-font.ttf", 64);
    diagnosticsFont18 = bakeFont("diagnostics-font.ttf", 18);
  } catch (const std::exception&) {
  }
  root->glContext()->setSwapInterval(1);

  log("Init media handlers...");
  {
    std::lock_guard lock(renderLock);
    const auto managers = mediaManagers(*this);
    // A handler whose start throws is out of play; the others start.
    for (MediaManager* manager : managers)
      if (!contain(manager, "start", manager->name(), [manager] { manager->start(); })) manager->setFailed();
    for (MediaManager* manager : managers)
      if (!manager->failed() && !contain(manager, "gl_start", manager->name(), [manager] { manager->gl_start(); }))
        manager->setFailed();
  }

  glReady.store(true);
  return true;
}

}  // namespace corvane
