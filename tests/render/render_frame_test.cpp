// One frame of the GL thread, run on the test's thread against a headless
// output window: the order of its steps, and the display test pattern read
// back from the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media_manager.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "render/gl_thread/gl_task_gate.h"
#include "render/gl_thread/pixel_matrix.h"
#include "render/gl_thread/test_pattern.h"
#include "render/targets/target.h"
#include "render/targets/target_manager.h"
#include "render_frame_fixture.h"

namespace corvane {
namespace {

using test::Rgba;

// One step log shared by every fake in this file. It lives for the whole process, so a test clears
// it before the frame it inspects.
std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}

class FrameMediaManager : public MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::FrameMediaManager", "class corvane::MediaManager")
  using MediaManager::MediaManager;
  // Records only that the frame reached the media managers' update.
  bool update(double) override {
    calls().push_back("media managers");
    return true;
  }
};

// Paints the whole window green when asked to render, as a presentation
// that covers everything.
class FrameTarget : public Target {
 public:
  using Target::Target;
  // Records the call, then keeps the base class's preparation.
  bool prepare(double time) override {
    calls().push_back("prepare " + name());
    return Target::prepare(time);
  }
  // Ignores all of its arguments and clears the window it draws into to opaque green.
  bool render(void*, const float*, const float*, float, float, float, float, int, unsigned, int,
              int) override {
    calls().push_back("present " + name());
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
  }
};

class FrameTargetManager : public TargetManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::FrameTargetManager", "class corvane::TargetManager")
  using TargetManager::TargetManager;
  bool update(double) override {
    calls().push_back("target managers");
    return true;
  }
  // Only paths that start with "test:" get a target. Each one gets a single 64 × 48 output at the
  // origin, the same size as the screen set in addProject.
  Target* createTarget(const std::wstring& path) override {
    const std::string name = nkx::str::toUtf8(path);
    if (!name.starts_with("test:")) return nullptr;
    auto* t = addChild<FrameTarget>(name);
    t->addOutput(0, 0, 64, 48);
    return t;
  }
};

class FrameMedia : public Obj {
 public:
  // No behaviour of its own; its tick and draw are the ones FrameMediaOps records.
  CORVANE_OBJ_TYPE("class corvane::test::FrameMedia", "class corvane::Media")
  using Obj::Obj;
};

// The project's media table while it lives: the tick and the draws are
// written down.
struct FrameMediaOps {
  // Swaps the project's media callbacks for ones that write to calls().
  FrameMediaOps() {
    project::e_media_ops ops;
    ops.update = [](Obj& m, double) { calls().push_back("tick " + m.name()); };
    ops.draw = [](Obj& m, const float*, int, int, float) {
      calls().push_back("draw " + m.name());
      return true;
    };
    project::setMediaOps(ops);
  }
  // Restores an empty table so later tests do not reach these callbacks.
  ~FrameMediaOps() { project::setMediaOps({}); }
};

// A project whose screen shows one media through a test target.
Project* addProject(Engine& engine, const char* zwf) {
  auto* project = engine.addChild<Project>("project", true);
  auto* screen = project->findByPath<project::Screen>("screen1");
  // Screen and output sizes match, 64 × 48.
  nkx::jpath::set(screen->values(), "w", "64");
  nkx::jpath::set(screen->values(), "h", "48");
  nkx::jpath::set(screen->values(), "zwf", zwf);
  auto* comp = project->addChild<project::Timeline>("comp1");
  auto* media = comp->addChild<FrameMedia>("m1");
  // With the screen's zwf of "test:screen", this gives two target paths, which is why the first
  // frame caches two targets.
  nkx::jpath::set(media->values(), "target", "test:named");
  nkx::jpath::set(media->values(), "mapping.field", "$[fields]/field1");
  return project;
}

// A single primary monitor the size of the test window, at the desktop origin.
std::vector<platform::display::Monitor> oneDisplay() { return {{0, "A", 0, 0, 320, 200, true}}; }

TEST(RenderFrame, StepsRunInTheirOrder) {
  test::FrameFixture f(0, 0, 320, 200, oneDisplay());
  ASSERT_TRUE(f.ok);
  FrameMediaOps ops;
  f.engine->addChild<Obj>("media-manager")->addChild<FrameMediaManager>("rec");
  f.engine->addChild<Obj>("target-manager")->addChild<FrameTargetManager>("rec");
  addProject(*f.engine, "test:screen");

  // The first frame creates the targets; the steps are compared only on the second frame.
  ASSERT_TRUE(f.engine->GL_renderFrame());  // makes the targets
  EXPECT_EQ(f.engine->targetCache.size(), 2u);

  // A task posted from another thread runs in the next frame.
  {
    // Opens the task queue under the same lock that GL_runTask and the frame use.
    std::lock_guard lock(f.engine->glTaskLock);
    openGlTasks(f.engine.get());
  }
  std::atomic<bool> ran{false};
  // GL_runTask is expected to return true only after the frame runs the task, so the thread is
  // joined after that frame.
  std::thread poster([&] { ran = f.engine->GL_runTask("probe", [] { calls().push_back("task"); }); });
  // Waits up to about five seconds for the task to be queued, so the next frame is sure to find
  // it.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard lock(f.engine->glTaskLock);
      if (!f.engine->glTasks.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  calls().clear();
  ASSERT_TRUE(f.engine->GL_renderFrame());
  poster.join();
  // Clears any task still queued so nothing is left waiting when the engine is destroyed.
  failQueuedGlTasks(*f.engine);
  EXPECT_TRUE(ran);

  std::vector<std::string> got = calls();
  // The cache's order is not fixed: both targets are prepared, in some order.
  ASSERT_GE(got.size(), 4u);
  // Swaps the two prepare entries into a fixed order, since the target cache does not fix it.
  if (got[2] == "prepare test:screen") std::swap(got[2], got[3]);
  EXPECT_EQ(got, (std::vector<std::string>{"media managers", "target managers", "prepare test:named",
                                           "prepare test:screen", "tick m1", "task", "draw m1",
                                           "present test:screen"}));
  // Each cached target is counted once in the frame: once for the screen and once for the media.
  for (const auto& entry : f.engine->targetCache) EXPECT_EQ(entry.second->useCount, 1) << entry.second->name();
  EXPECT_GT(f.engine->engineTime.load(), -1.0);
}

TEST(RenderFrame, TestPatternUnderAndOverThePresentation) {
  test::FrameFixture f(0, 0, 320, 200, oneDisplay());
  ASSERT_TRUE(f.ok);
  f.engine->addChild<Obj>("target-manager")->addChild<FrameTargetManager>("rec");
  FrameMediaOps ops;
  addProject(*f.engine, "test:screen");
  // Over the presentation the display's box dims the green to 70 %. The
  // vertical bar is 16 px wide at x = phase; y = 100 misses the horizontal
  // bar of the first two drawings.
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, dimmed{0, 179, 0, 255};
  struct Case {
    const char* name;
    int showTest;
    Rgba at3, at20;
  } cases[] = {
      {"none", 0, green, green},
      {"under the presentation", 2, green, green},
      {"over the presentation", 1, red, dimmed},
      {"over, moved 10 px", 1, dimmed, red},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases run in order on one fixture, and the last case depends on the phase having moved
    // since the third.
    f.showTest(k.showTest);
    ASSERT_TRUE(f.engine->GL_renderFrame());
    EXPECT_TRUE(test::near(f.pixel(3, 100), k.at3));
    EXPECT_TRUE(test::near(f.pixel(20, 100), k.at20));
  }
}

TEST(RenderFrame, DisplayBoxesAtTheirPlaceRelativeToTheWindow) {
  // The window on the desktop at (1000, 500); two displays inside it.
  test::FrameFixture f(1000, 500, 320, 200,
                       {{0, "A", 1000, 500, 150, 100, true}, {1, "B", 1160, 560, 120, 100, false}});
  ASSERT_TRUE(f.ok);
  f.engine->clearColor = {1.0f, 0.5f, 0.0f, 1.0f};
  f.showTest(1);
  ASSERT_TRUE(f.engine->GL_renderFrame());

  const Rgba white{255, 255, 255, 255};
  // Accepts white anywhere in the 3 × 3 block around the point, allowing the border to be one
  // pixel off.
  auto whiteNear = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (f.pixel(x + dx, y + dy) == white) return true;
    return false;
  };
  // Display A starts at the window origin, so its corners are (0,0) and (149,99) in window pixels.
  EXPECT_TRUE(whiteNear(149, 99)) << "bottom-right corner of A";
  // B at desktop (1160, 560) is at (160, 60) in the window, so it spans x 160 to 279 and y 60 to
  // 159.
  EXPECT_TRUE(whiteNear(160, 159)) << "bottom-left corner of B";
  EXPECT_TRUE(whiteNear(279, 60)) << "top-right corner of B";
  // Clear colour (1, 0.5, 0) gives (255, 128, 0) outside the boxes; at 70 % inside, that becomes
  // about (178, 89, 0).
  EXPECT_TRUE(test::near(f.pixel(220, 120), Rgba{178, 89, 0, 255})) << "inside B: background x 0.7";
  EXPECT_TRUE(test::near(f.pixel(100, 60), Rgba{178, 89, 0, 255})) << "inside A";
  EXPECT_TRUE(test::near(f.pixel(300, 30), Rgba{255, 128, 0, 255})) << "outside both";
}

TEST(RenderFrame, BarsAndPixelMatrix) {
  // The first two bars are horizontal and the last three vertical. Each bar is offset by the phase
  // of 590 and wrapped by the picture size.
  const std::vector<e_test_bar> bars = testPatternBars(1200, 600, 590);
  ASSERT_EQ(bars.size(), 2u + 3u);
  EXPECT_FLOAT_EQ(bars[0].y, 590);
  EXPECT_FLOAT_EQ(bars[1].y, 490);  // (500 + 590) mod 600
  EXPECT_FLOAT_EQ(bars[2].x, 590);
  EXPECT_FLOAT_EQ(bars[4].x, 390);  // (1000 + 590) mod 1200
  EXPECT_FLOAT_EQ(bars[4].h, 600);
  // A zero width yields no bars at all.
  EXPECT_TRUE(testPatternBars(0, 600, 0).empty());

  const e_matrix m = pixelMatrix(200, 100);
  // Column-major: x is scaled by 2/200 and y by -2/100, then moved by (-1, 1). Pixel (0, 0) maps
  // to the top-left corner of clip space, and (200, 100) to the bottom-right.
  const e_matrix want = {0.01f, 0, 0, 0, 0, -0.02f, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  EXPECT_EQ(m, want);
}

TEST(RenderFrame, NoRootWindowIsReported) {
  test::EngineSandbox box;
  Engine engine("engine", box.work, box.documents);
  // The engine has no window manager and no root window, so the frame fails and logs the reason.
  EXPECT_FALSE(engine.GL_renderFrame());
  EXPECT_TRUE(box.logged("No main wnd"));
}

}  // namespace
}  // namespace corvane
