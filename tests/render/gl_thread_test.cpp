// The GL thread of the Engine: start, tasks, frame counter, stop, headless.
// ctest-labels: threads
#include "engine/engine.h"
#include "foundation/perf.h"
#include "platform/gl/gl.h"
#include "platform/gl/gl_loader.h"
#include "platform/window/headless_window_system.h"
#include "render/gl/font.h"
#include "render/gl_thread/frame_rate.h"
#include "render/gl_thread/gl_task.h"
#include "media/media_manager.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"
#include "support/engine_sandbox.h"
#include "support/gl_tsan_suppressions.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

namespace pw = platform::window;
using namespace std::chrono_literals;

// Waits (bounded) until pred holds; the bound only catches hangs.
template <typename Pred>
bool eventually(Pred pred) {
  // Polls up to 20000 times with a 1 ms sleep between tries, so the bound is roughly 20 s of
  // waiting; the final check after the loop still counts a predicate that turned true during the
  // last sleep.
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// What the managers were asked to do, in order.
std::mutex callsMutex;  // guards calls
// Shared by every RecordingManager and cleared in SetUp; each entry is the call name, a space and
// the manager's name, e.g. "gl_start hap".
std::vector<std::string> calls;
// While holdGlStart is set, gl_start parks before the real start; inGlStart tells the test thread
// the GL thread has reached that point. Both are reset in SetUp.
std::atomic<bool> holdGlStart{false};
std::atomic<bool> inGlStart{false};

// A handler's manager that records its GL start and stop.
class RecordingManager : public MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::RecordingManager", "class corvane::MediaManager")
  using MediaManager::MediaManager;

  bool start() override { return record("start"); }
  bool gl_start() override {
    record("gl_start");
    inGlStart = true;
    // Bounded at 20000 sleeps of 1 ms, so a test that never clears holdGlStart ends the wait
    // instead of hanging the GL thread.
    for (int i = 0; i < 20000 && holdGlStart.load(); ++i) std::this_thread::sleep_for(1ms);
    const bool ok = MediaManager::gl_start();  // the real vertex array, on the GL thread
    // Read from the test thread after startRendering, hence atomic; a non-zero vertex array means
    // the base gl_start ran with a GL context.
    madeVertexArray = vertexArray() != 0;
    return ok;
  }
  bool gl_stop() override {
    record("gl_stop");
    return MediaManager::gl_stop();
  }
  std::atomic<bool> madeVertexArray{false};

 private:
  // Always returns true, so the overridden start() reports success.
  bool record(const char* what) {
    std::lock_guard lock(callsMutex);
    calls.push_back(std::string(what) + " " + name());
    return true;
  }
};

class GlThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless window system is installed before the Engine exists, so the root window and GL
    // surface are built on it.
    pw::setWindowSystem(std::make_unique<pw::HeadlessWindowSystem>());
    {
      std::lock_guard lock(callsMutex);
      calls.clear();
    }
    holdGlStart = false;
    inGlStart = false;
    engine = std::make_unique<Engine>("engine", box.work, box.documents);
    engine->startPerf();
  }
  void TearDown() override {
    engine.reset();  // stops a GL thread that still runs
    // The window system is removed only after the Engine and its windows have been destroyed.
    pw::setWindowSystem(nullptr);
  }

  Window* makeRootWindow(int width = 64, int height = 48) {
    auto* manager = engine->addChild<WindowManager>("window-manager", pw::HICON{0});
    auto* root = manager->addChild<Window>("root-wnd");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_TRUE(root->create("Corvane2", {}));
    place(root, width, height);
    return root;
  }
  // As the main loop does it, turn after turn, until the exact rectangle stands.
  static void place(Window* root, int width, int height) {
    for (int i = 0; i < 11; ++i) root->setRect(0, 0, width, height);
  }
  bool startRendering() {
    // start_GL only launches the thread; success here means glState reached kGlRunning within
    // eventually's bound.
    if (!engine->start_GL()) return false;
    return eventually([&] { return engine->glState.load() == Engine::kGlRunning; });
  }
  // The Engine's stop step: ask, wait at most 1000 ms, forget the thread.
  bool stopGl() {
    // Moves the state to kGlStopRequested only from Created, Starting or Running;
    // compare_exchange_weak reloads s on failure, so a concurrent change by the GL thread is
    // re-tested, and any other state, such as a stop already requested, is left as it is.
    std::int32_t s = engine->glState.load();
    while ((s == Engine::kGlCreated || s == Engine::kGlStarting || s == Engine::kGlRunning) &&
           !engine->glState.compare_exchange_weak(s, Engine::kGlStopRequested)) {
    }
    const bool ended = engine->glThreadEnded.waitFor(std::chrono::milliseconds(Engine::kGlStopWaitMs));
    // On a timeout the thread is not joined, yet the state is still forced to kGlNone and false is
    // returned.
    if (ended && engine->glThread.joinable()) engine->glThread.join();
    engine->glState.store(Engine::kGlNone);
    return ended;
  }
  size_t queued() {
    // The queue size is read under glTaskLock, the lock that guards glTasks.
    std::lock_guard lock(engine->glTaskLock);
    return engine->glTasks.size();
  }

  test::EngineSandbox box;
  std::unique_ptr<Engine> engine;
};

TEST_F(GlThreadTest, TaskRunsOnTheGlThreadWithACompatibilityContext) {
  makeRootWindow(64, 48);
  // Green, so the pixel read back in the task must be {0, 255, 0, 255}.
  engine->clearColor = {0.0f, 1.0f, 0.0f, 1.0f};
  ASSERT_TRUE(startRendering());
  EXPECT_TRUE(engine->glReady.load());

  std::thread::id ranOn;
  platform::gl::GlInfo info;
  // Starts non-zero (GL_NO_ERROR is 0), so the error check fails if the task never ran.
  GLenum immediateError = 1;
  std::array<GLint, 4> viewport{};
  std::array<std::uint8_t, 4> cleared{};
  ASSERT_TRUE(engine->GL_runTask("check", [&] {
    ranOn = std::this_thread::get_id();
    info = platform::gl::currentGlInfo();
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, cleared.data());  // this frame's clear
    // glBegin/glEnd exist only in a compatibility profile, so a clean glGetError below confirms
    // the context type as well as the flag.
    glBegin(GL_TRIANGLES);
    glVertex2f(0, 0);
    glVertex2f(1, 0);
    glVertex2f(0, 1);
    glEnd();
    immediateError = glGetError();
  }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  // Packs the version as major*10+minor: 4.3 gives 43 and passes, 3.3 gives 33 and fails.
  EXPECT_GE(info.major * 10 + info.minor, 43) << info.version;
  EXPECT_TRUE(info.compatibility);
  EXPECT_EQ(immediateError, static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 64, 48}));  // the window's client size
  EXPECT_EQ(cleared, (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_TRUE(box.logged("PASS1"));
  EXPECT_TRUE(box.logged("Init media handlers..."));

  // The offscreen surface follows the window.
  place(engine->findByPath<Window>("window-manager.root-wnd"), 120, 80);
  ASSERT_TRUE(engine->GL_runTask("next frame", [] {}));  // the frame that ran it may have begun before
  ASSERT_TRUE(engine->GL_runTask("viewport", [&] { glGetIntegerv(GL_VIEWPORT, viewport.data()); }));
  EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 120, 80}));

  ASSERT_TRUE(stopGl());
  EXPECT_EQ(engine->glState.load(), Engine::kGlNone);
  // Once stopped, posting is refused rather than left waiting.
  EXPECT_FALSE(engine->GL_runTask("after stop", [] {}));
}

TEST_F(GlThreadTest, TasksOfOneFrameRunInPostingOrder) {
  makeRootWindow();
  ASSERT_TRUE(startRendering());
  std::mutex orderMutex;  // guards order
  std::vector<std::pair<std::string, std::uint64_t>> order;
  auto task = [&](const char* name) {
    return [&, name] {
      std::lock_guard lock(orderMutex);
      // Each task records the frame counter at the moment it runs; equal values prove both ran in
      // one frame.
      order.emplace_back(name, engine->frameCounter.load());
    };
  };
  std::atomic<bool> firstOk{false}, secondOk{false};
  std::thread first, second;
  {
    // The frame runs its tasks under the render lock: holding it keeps both
    // tasks for the same frame.
    std::lock_guard hold(engine->renderLock);
    first = std::thread([&] { firstOk = engine->GL_runTask("first", task("first")); });
    // Waiting until the first task is queued before starting the second thread fixes the posting
    // order.
    ASSERT_TRUE(eventually([&] { return queued() == 1; }));
    second = std::thread([&] { secondOk = engine->GL_runTask("second", task("second")); });
    ASSERT_TRUE(eventually([&] { return queued() == 2; }));
  }
  // Joined only after the render lock is released, because the tasks can run only once the frame
  // takes that lock.
  first.join();
  second.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, "first");
  EXPECT_EQ(order[1].first, "second");
  EXPECT_EQ(order[0].second, order[1].second);  // same frame
  EXPECT_EQ(queued(), 0u);
}

TEST_F(GlThreadTest, PostingIsRefusedWithoutAGlThreadAndOnTheGlThread) {
  // No GL thread: false at once, nothing queued.
  EXPECT_FALSE(engine->GL_runTask("nobody", [] { FAIL() << "ran without a GL thread"; }));
  EXPECT_EQ(queued(), 0u);

  makeRootWindow();
  ASSERT_TRUE(startRendering());
  bool inner = true;
  bool threw = false;
  // The outer task posts from the GL thread itself, so the inner post is refused.
  ASSERT_TRUE(engine->GL_runTask("outer", [&] { inner = engine->GL_runTask("inner", [] {}); }));
  EXPECT_FALSE(inner);  // it would wait for itself
  // A throwing task makes GL_runTask return false and is logged, but the GL thread keeps serving
  // tasks, as the next post shows.
  EXPECT_FALSE(engine->GL_runTask("throws", [&] {
    threw = true;
    throw std::runtime_error("boom");
  }));
  EXPECT_TRUE(threw);
  EXPECT_TRUE(box.logged("GL task \"throws\" failed: boom"));
  EXPECT_TRUE(engine->GL_runTask("still running", [] {}));
  EXPECT_TRUE(stopGl());
}

TEST_F(GlThreadTest, StopFailsTheTasksStillQueued) {
  makeRootWindow();
  ASSERT_TRUE(startRendering());
  std::atomic<int> lateResult{-1};
  std::thread late;
  ASSERT_TRUE(engine->GL_runTask("stopper", [&] {
    // Asked to stop while a poster is about to queue: its task never runs,
    // and the poster is told so instead of waiting for ever.
    engine->glState.store(Engine::kGlStopRequested);
    late = std::thread([&] { lateResult = engine->GL_runTask("late", [] { FAIL() << "ran after the stop"; }) ? 1 : 0; });
    // Gives the late thread time to reach GL_runTask before this task returns; lateResult 0 means
    // the post was refused or failed.
    std::this_thread::sleep_for(20ms);
  }));
  late.join();
  EXPECT_EQ(lateResult.load(), 0);
  // The state is already kGlStopRequested, so stopGl's exchange loop does nothing and it only
  // waits and joins.
  EXPECT_TRUE(stopGl());
  EXPECT_EQ(queued(), 0u);
}

TEST_F(GlThreadTest, MediaManagersStartInOrderAndStopOnTheWay) {
  auto* group = engine->addChild<Obj>("media-manager");
  auto* hap = group->addChild<RecordingManager>("hap");
  group->addChild<RecordingManager>("still");
  makeRootWindow();
  ASSERT_TRUE(startRendering());
  EXPECT_TRUE(hap->madeVertexArray.load());
  ASSERT_TRUE(stopGl());
  std::lock_guard lock(callsMutex);
  // Every manager's start comes first, then every gl_start, then every gl_stop, each in child
  // order.
  EXPECT_EQ(calls, (std::vector<std::string>{"start hap", "start still", "gl_start hap", "gl_start still",
                                             "gl_stop hap", "gl_stop still"}));
}

TEST_F(GlThreadTest, StopDuringASlowGlStartStillEndsTheThread) {
  engine->addChild<Obj>("media-manager")->addChild<RecordingManager>("slow");
  makeRootWindow();
  // Set before start_GL so the GL thread parks inside gl_start while the state is still
  // kGlStarting.
  holdGlStart = true;
  ASSERT_TRUE(engine->start_GL());
  ASSERT_TRUE(eventually([] { return inGlStart.load(); }));
  EXPECT_EQ(engine->glState.load(), Engine::kGlStarting);
  // stopGl runs on its own thread because it blocks for up to kGlStopWaitMs; the test thread must
  // stay free to release holdGlStart during that wait.
  std::thread stopper([&] { EXPECT_TRUE(stopGl()); });
  // The stop request lands while the start still runs; it must not be lost.
  ASSERT_TRUE(eventually([&] { return engine->glState.load() == Engine::kGlStopRequested; }));
  // Released only after the stop request is visible, so gl_start finishes with the request already
  // pending.
  holdGlStart = false;
  stopper.join();
  EXPECT_EQ(engine->glState.load(), Engine::kGlNone);
  EXPECT_FALSE(engine->glThread.joinable());
  EXPECT_EQ(engine->frameCounter.load(), 0u);  // not one frame rendered
  std::lock_guard lock(callsMutex);
  // gl_stop still runs for a manager whose start was overtaken by the stop.
  EXPECT_EQ(calls.back(), "gl_stop slow");
}

TEST_F(GlThreadTest, FailedStartLeavesStateTwoAndRefusesTasks) {
  // No root window.
  ASSERT_TRUE(engine->start_GL());
  // Without a root window the thread ends by itself, but the state stays at kGlStarting.
  ASSERT_TRUE(engine->glThreadEnded.waitFor(10s));
  EXPECT_EQ(engine->glState.load(), Engine::kGlStarting);
  EXPECT_FALSE(engine->glReady.load());
  EXPECT_TRUE(box.logged("No main wnd"));
  EXPECT_TRUE(box.logged("GL_Worker_Fail"));
  EXPECT_FALSE(engine->GL_runTask("never", [] {}));
  // From kGlStarting, stopGl requests a stop, finds glThreadEnded already set, joins and resets to
  // kGlNone.
  EXPECT_TRUE(stopGl());
  EXPECT_EQ(engine->glState.load(), Engine::kGlNone);
}

TEST_F(GlThreadTest, FontsBakeFromTheCurrentFolderOrStayEmpty) {
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const bool haveFont = std::filesystem::exists(dejavu);
  // If the system font exists it is copied into the run folder as the overlay font; otherwise the
  // overlay fonts are expected to stay unbaked.
  if (haveFont) std::filesystem::copy_file(dejavu, box.run / "overlay-font.ttf");
  makeRootWindow();
  ASSERT_TRUE(startRendering());
  // All five font objects exist whether or not their files were found.
  ASSERT_TRUE(engine->overlayFont32 && engine->overlayFont64 && engine->diagnosticsFont24 &&
              engine->diagnosticsFont64 && engine->diagnosticsFont18);
  EXPECT_EQ(engine->overlayFont32->baked(), haveFont);
  if (haveFont) {
    EXPECT_EQ(engine->overlayFont64->pixelSize(), 64);
  }
  EXPECT_FALSE(engine->diagnosticsFont24->baked());  // "diagnostics-font.ttf" is missing
  EXPECT_TRUE(stopGl());
}

TEST_F(GlThreadTest, FrameCounterSamplesAndOutputChangeReset) {
  makeRootWindow();
  ASSERT_TRUE(startRendering());
  Perf* perf = engine->getPerf("main::gl");
  ASSERT_NE(perf, nullptr);
  const std::uint64_t start = engine->frameCounter.load();
  ASSERT_TRUE(eventually([&] { return engine->frameCounter.load() >= start + 3; }));
  auto samples = perf->samples();
  // Samples are frame rates, kept above 0 and at most 100 by glFrameRate.
  EXPECT_GT(samples.back(), 0.0);
  EXPECT_LE(samples.back(), 100.0);

  // Fills the whole history with -1, so any surviving -1 shows the reset did not happen.
  for (size_t i = 0; i < Perf::kSamples; ++i) perf->addValue(-1.0);  // a mark no frame gives
  engine->outputChanged = true;
  // The GL thread clears outputChanged once it has handled it.
  ASSERT_TRUE(eventually([&] { return !engine->outputChanged.load(); }));
  samples = perf->samples();
  for (double s : samples) EXPECT_NE(s, -1.0);  // the history was cleared once
  EXPECT_TRUE(stopGl());
}

TEST(GlFrameRate, SampleTable) {
  struct Case {
    const char* name;
    double seconds;
    double fps;
  };
  // The rate is 1/seconds capped at 100: 0.02 gives 50, and 0.002 would give 500 but is capped to
  // 100. Zero or negative lengths give 100; infinity and NaN give 0.
  const Case cases[] = {
      {"2 ms is capped", 0.002, 100.0},
      {"20 ms", 0.02, 50.0},
      {"10 ms exactly", 0.01, 100.0},
      {"one second", 1.0, 1.0},
      {"a zero-length frame", 0.0, 100.0},
      {"a clock step backwards", -0.5, 100.0},
      {"endless", std::numeric_limits<double>::infinity(), 0.0},
      {"not a number", std::nan(""), 0.0},
  };
  // EXPECT_DOUBLE_EQ allows a few ULPs, so 1/0.02 matches 50.0 despite rounding.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(glFrameRate(c.seconds), c.fps) << c.name;
}

}  // namespace
}  // namespace corvane
