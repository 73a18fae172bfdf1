// The output window on an X server of the test's own (Xvfb), and the GL
// thread drawing into it.
// ctest-labels: threads
#include "engine/engine.h"
#include "platform/gl/gl.h"
#include "platform/gl/gl_loader.h"
#include "platform/window/x11_window_system.h"
#include "render/gl_thread/gl_task.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"
#include "support/engine_sandbox.h"
#include "support/gl_tsan_suppressions.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include <X11/keysym.h>

namespace corvane {
namespace {

namespace pw = platform::window;
using namespace std::chrono_literals;

// Starts a private X server and opens the X11 window system on its display, then installs it
// globally. It then builds the engine, the window manager and a created root window. The callback
// records every message and the virtual key of each WM_KEYDOWN.
class X11WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    xvfb = test::Xvfb::start(error);
    // A failed ASSERT in SetUp ends the test before any window is built.
    ASSERT_TRUE(xvfb) << error;
    auto ws = pw::X11WindowSystem::open(xvfb->display(), error);
    ASSERT_TRUE(ws) << error;
    pw::setWindowSystem(std::move(ws));
    engine = std::make_unique<Engine>("engine", box.work, box.documents);
    manager = engine->addChild<WindowManager>("window-manager", pw::HICON{0});
    root = manager->addChild<Window>("root-wnd");
    // The lambda runs inside dispatchMessage on the test thread, so seen and keys need no locking.
    ASSERT_TRUE(root->create("Corvane2", [this](e_wnd_cb& cb) {
      seen.push_back(cb.msg);
      if (cb.msg == pw::WM_KEYDOWN) keys.push_back(static_cast<int>(cb.wParam));
      return false;
    }));
  }
  void TearDown() override {
    // Engine and windows go before the window system, and the window system before the server it
    // is connected to.
    engine.reset();
    pw::setWindowSystem(nullptr);
    xvfb.reset();
  }

  // One main-loop pump: every queued message dispatched; true when WM_QUIT came.
  bool pump() {
    bool quit = false;
    pw::MSG m;
    // Keeps dispatching after WM_QUIT, so the rest of the queue is drained in the same pump.
    for (int i = 0; i < 1000 && pw::windowSystem().peekMessage(m); ++i) {
      if (m.message == pw::WM_QUIT) quit = true;
      pw::windowSystem().dispatchMessage(m);
    }
    return quit;
  }
  template <typename Pred>
  bool eventually(Pred pred) {
    // X events arrive asynchronously, so this pumps and polls up to 5000 times with 1 ms sleeps,
    // roughly five seconds before giving up.
    for (int i = 0; i < 5000; ++i) {
      pump();
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  test::EngineSandbox box;
  std::unique_ptr<test::Xvfb> xvfb;
  std::unique_ptr<Engine> engine;
  WindowManager* manager = nullptr;
  Window* root = nullptr;
  std::vector<pw::UINT> seen;
  std::vector<int> keys;
};

TEST_F(X11WindowTest, TheServerSeesTheWindowWhereSetRectPutsIt) {
  EXPECT_STREQ(pw::windowSystem().backendName(), "x11");
  test::Xvfb::Geometry g;
  // Eleven equal calls run the whole countdown: call 1 places the exact rectangle, calls 2 to 10
  // re-apply, and call 10 ends on the exact one again.
  for (int i = 0; i < 11; ++i) root->setRect(100, 50, 320, 240);  // through the re-apply countdown
  const test::Xvfb::Geometry want{100, 50, 320, 240, true, "Corvane2"};
  EXPECT_TRUE(eventually([&] { return xvfb->geometry(root->hwnd(), g) && g == want; }))
      << g.x << "," << g.y << " " << g.width << "x" << g.height << " mapped " << g.mapped << " \"" << g.title << "\"";
  pw::RECT r;
  ASSERT_TRUE(pw::windowSystem().getWindowRect(root->hwnd(), r));
  // RECT holds edges: 100 + 320 = 420 and 50 + 240 = 290.
  EXPECT_EQ(r, (pw::RECT{100, 50, 420, 290}));

  // Hidden by the menu's "Close": unmapped on the server.
  pw::windowSystem().showWindow(root->hwnd(), pw::SW_HIDE);
  EXPECT_TRUE(eventually([&] { return xvfb->geometry(root->hwnd(), g) && !g.mapped; }));
}

TEST_F(X11WindowTest, CloseClicksAndKeysArriveAsWindowMessages) {
  // Two presses at the same point with timestamps 200 apart are reported as one WM_LBUTTONDBLCLK.
  ASSERT_TRUE(xvfb->sendLeftPress(root->hwnd(), 5, 5, 10000));
  ASSERT_TRUE(xvfb->sendLeftPress(root->hwnd(), 5, 5, 10200));
  EXPECT_TRUE(eventually([&] { return root->mode() == 2; }));  // the double click toggled it
  EXPECT_EQ(std::count(seen.begin(), seen.end(), pw::WM_LBUTTONDBLCLK), 1);
  // Mode 2 shows the cursor again.
  EXPECT_TRUE(pw::windowSystem().cursorShowing());

  // Only presses become WM_KEYDOWN, so Escape down, Escape up and Scroll Lock down give two keys.
  ASSERT_TRUE(xvfb->sendKey(root->hwnd(), XK_Escape, true));
  ASSERT_TRUE(xvfb->sendKey(root->hwnd(), XK_Escape, false));
  ASSERT_TRUE(xvfb->sendKey(root->hwnd(), XK_Scroll_Lock, true));
  EXPECT_TRUE(eventually([&] { return keys.size() == 2; }));
  EXPECT_EQ(keys, (std::vector<int>{pw::VK_ESCAPE, pw::VK_SCROLL}));
  // The low bit of getKeyState is the toggle state, which one Scroll Lock press turns on.
  EXPECT_EQ(pw::windowSystem().getKeyState(pw::VK_SCROLL) & 1, 1);

  bool quit = false;
  ASSERT_TRUE(xvfb->sendClose(root->hwnd()));
  // The window posts WM_QUIT while handling the close, so pumping continues until a pump reports
  // it.
  for (int i = 0; i < 5000 && !quit; ++i) {
    quit = pump();
    if (!quit) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(quit);  // WM_CLOSE reached the window, which posted WM_QUIT
  EXPECT_EQ(std::count(seen.begin(), seen.end(), pw::WM_CLOSE), 1);
}

TEST_F(X11WindowTest, GlThreadDrawsIntoTheXWindow) {
  // The size is first confirmed on the server, so the GL viewport checked later can match 200 by
  // 100.
  for (int i = 0; i < 11; ++i) root->setRect(0, 0, 200, 100);
  test::Xvfb::Geometry g;
  ASSERT_TRUE(eventually([&] { return xvfb->geometry(root->hwnd(), g) && g.width == 200 && g.height == 100; }));
  // A red clear colour lets the pixel read at (10, 10) expect 255, 0, 0, 255.
  engine->clearColor = {1.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_TRUE(engine->start_GL());
  ASSERT_TRUE(eventually([&] { return engine->glState.load() == Engine::kGlRunning; }));

  platform::gl::GlInfo info;
  std::array<GLint, 4> viewport{};
  std::array<std::uint8_t, 4> pixel{};
  // The task runs on the GL thread, where the context is current; the results come back through
  // the references it captures.
  ASSERT_TRUE(engine->GL_runTask("check", [&] {
    info = platform::gl::currentGlInfo();
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  }));
  // Compares major * 10 + minor, so version 4.5 gives 45 and passes, while 4.2 gives 42 and fails.
  EXPECT_GE(info.major * 10 + info.minor, 43) << info.version;
  EXPECT_TRUE(info.compatibility);
  EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 200, 100}));
  EXPECT_EQ(pixel, (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

  // Stop as the Engine does: ask, wait (bounded), join. The bound is wider
  // than the Engine's own: under a sanitizer one llvmpipe frame on X can
  // take longer than the Engine's second.
  engine->glState.store(Engine::kGlStopRequested);
  ASSERT_TRUE(engine->glThreadEnded.waitFor(std::chrono::seconds(10)));
  engine->glThread.join();
  // Once the thread is joined, the state goes back to kGlNone before TearDown destroys the engine.
  engine->glState.store(Engine::kGlNone);
}

}  // namespace
}  // namespace corvane
