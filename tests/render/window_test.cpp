/*
 * Tests the render window and its manager against a headless window system that records every
 * placement it is asked for. The fixture installs that recording backend as the global window
 * system first, then builds an engine group, a window manager and one window under it. TearDown
 * undoes this in reverse order. Each test drives the window through create, setMode, setRect or
 * messages drained by pump. It then reads the backend's state: styles, z-order, cursor count,
 * visibility and window rectangle.
 */
#include "foundation/log_capture.h"
#include "foundation/group.h"
#include "platform/window/headless_window_system.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace pw = platform::window;

// The headless backend, keeping every placement it was asked for.
class RecordingWindowSystem : public pw::HeadlessWindowSystem {
 public:
  // Each rectangle given to nativeMoveResize, in call order; the countdown test clears it before
  // every call it checks.
  std::vector<pw::RECT> moves;

 protected:
  // Records the requested rectangle without calling the base hook; the window rectangle read back
  // later still follows the last request (see the end of SetRectCountdownTable).
  void nativeMoveResize(pw::HWND, const pw::RECT& rect) override { moves.push_back(rect); }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ws = std::make_unique<RecordingWindowSystem>();
    // The raw pointer is taken before ownership moves into setWindowSystem and stays valid until
    // TearDown removes the system.
    rec = ws.get();
    pw::setWindowSystem(std::move(ws));
    root = std::make_unique<Group>(nullptr, "engine");
    // Icon 0 is passed on purpose: the first test expects the manager to report IDI_APPLICATION
    // for it.
    manager = root->addChild<WindowManager>("window-manager", pw::HICON{0});
    window = manager->addChild<Window>("root-wnd");
  }
  void TearDown() override {
    // The group and its windows go first, while the backend that owns their system windows still
    // exists; only then is the backend removed.
    root.reset();
    pw::setWindowSystem(nullptr);
  }

  // Dispatches at most 100 queued messages and returns them in order, so a handler that keeps
  // posting cannot hang a test.
  std::vector<pw::MSG> pump() {
    std::vector<pw::MSG> out;
    pw::MSG m;
    for (int i = 0; i < 100 && pw::windowSystem().peekMessage(m); ++i) {
      out.push_back(m);
      pw::windowSystem().dispatchMessage(m);
    }
    return out;
  }
  static bool hasQuit(const std::vector<pw::MSG>& msgs) {
    return std::any_of(msgs.begin(), msgs.end(), [](const pw::MSG& m) { return m.message == pw::WM_QUIT; });
  }

  // Non-owning pointers: rec belongs to the window system, manager and window to root.
  RecordingWindowSystem* rec = nullptr;
  std::unique_ptr<Group> root;
  WindowManager* manager = nullptr;
  Window* window = nullptr;
};

TEST_F(WindowTest, ManagerRegistersTheClassOnceAndOwnsItsWindows) {
  EXPECT_TRUE(pw::windowSystem().isClassRegistered(Window::kClassName));
  EXPECT_TRUE(manager->running().load());
  EXPECT_EQ(manager->icon(), pw::IDI_APPLICATION);
  // A nonzero icon is kept exactly as given, unlike the 0 passed in SetUp.
  auto* second = root->addChild<WindowManager>("second", pw::HICON{77});
  EXPECT_EQ(second->icon(), 77u);
  // getChildrenExact finds only the window added in SetUp.
  EXPECT_EQ(manager->getChildrenExact<Window>(), (std::vector<Window*>{window}));
  EXPECT_STREQ(window->baseTypeName(), "class corvane::Window");
  EXPECT_EQ(window->hwnd(), 0u);
  // Before create there is no system window and no output.
  EXPECT_FALSE(window->output());
}

TEST_F(WindowTest, CreateMakesATopmostPopupWithTheCursorHidden) {
  std::vector<pw::UINT> seen;
  // The callback records each message and returns false, so the window's own handling still runs;
  // cb.result is still 0 whenever it is called.
  ASSERT_TRUE(window->create("Corvane2", [&](e_wnd_cb& cb) {
    seen.push_back(cb.msg);
    EXPECT_EQ(cb.result, 0);
    return false;
  }));
  auto& ws = pw::windowSystem();
  const pw::HWND h = window->hwnd();
  ASSERT_NE(h, 0u);
  // The callback sees everything after WM_NCCREATE.
  ASSERT_FALSE(seen.empty());
  // WM_NCCREATE is never passed to the callback, and WM_CREATE is passed exactly once.
  EXPECT_EQ(seen.front(), pw::WM_NCCALCSIZE);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), pw::WM_NCCREATE), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), pw::WM_CREATE), 1);
  // A new window starts in mode 1: topmost, with the cursor count lowered to -1.
  EXPECT_EQ(window->mode(), 1);
  EXPECT_TRUE(window->hasDc());
  EXPECT_EQ(ws.getWindowText(h), "Corvane2");
  EXPECT_TRUE(ws.isWindowVisible(h));
  EXPECT_TRUE(ws.getWindowLong(h, pw::GWL_EXSTYLE) & pw::WS_EX_TOPMOST);
  EXPECT_FALSE(ws.cursorShowing());
  pw::RECT r;
  ASSERT_TRUE(ws.getWindowRect(h, r));
  // With no setRect yet the window sits at the origin, 16 by 16, and its DC has the same width.
  EXPECT_EQ(r, (pw::RECT{0, 0, 16, 16}));
  EXPECT_EQ(window->dc().width, 16);

  root.reset();  // destroying the objects destroys the system window
  EXPECT_FALSE(ws.isWindow(h));
}

TEST_F(WindowTest, ModeTable) {
  ASSERT_TRUE(window->create("Corvane2", {}));
  auto& ws = pw::windowSystem();
  const pw::HWND h = window->hwnd();
  // A second window of the same class makes the z-order check meaningful; with one window it would
  // be first and last at once.
  const pw::HWND other = ws.createWindowEx(0, Window::kClassName, "other", pw::WS_POPUP | pw::WS_VISIBLE, 0, 0,
                                           8, 8, nullptr);
  ASSERT_NE(other, 0u);
  struct Case {
    const char* name;
    int set;  // 0: a double click instead of setMode
    int mode;
    bool topmost;
    bool atBottom;
    int cursorCount;
  };
  // Starts in mode 1 with the cursor count at -1.
  const Case cases[] = {
      {"same mode leaves the cursor alone", 1, 1, true, false, -1},
      {"mode 2: bottom, cursor shown", 2, 2, false, true, 0},
      {"mode 2 again", 2, 2, false, true, 0},
      {"mode 3 only stores the mode", 3, 3, false, true, 0},
      {"mode 1: topmost, cursor hidden", 1, 1, true, false, -1},
      {"double click toggles to 2", 0, 2, false, true, 0},
      {"second double click back to 1", 0, 1, true, false, -1},
  };
  for (const auto& c : cases) {
    if (c.set == 0) {
      // A left double click at client point (4, 4); pump dispatches it, and the window toggles
      // between modes 1 and 2.
      ws.postMessage(h, pw::WM_LBUTTONDBLCLK, pw::MK_LBUTTON, pw::MAKELPARAM(4, 4));
      pump();
    } else {
      window->setMode(c.set);
    }
    EXPECT_EQ(window->mode(), c.mode) << c.name;
    EXPECT_EQ((ws.getWindowLong(h, pw::GWL_EXSTYLE) & pw::WS_EX_TOPMOST) != 0, c.topmost) << c.name;
    // The last entry of zOrder is the bottom-most window, where mode 2 puts it.
    EXPECT_EQ(ws.zOrder().back() == h, c.atBottom) << c.name;
    // showCursor returns the count after its own increment, so subtracting 1 gives the count
    // before it. In mode 1 the call returns 0, giving -1. The next line takes the increment back.
    EXPECT_EQ(ws.showCursor(true) - 1, c.cursorCount) << c.name;
    ws.showCursor(false);
    // No mode hides the window.
    EXPECT_TRUE(ws.isWindowVisible(h)) << c.name;
  }
}

TEST_F(WindowTest, SetRectCountdownTable) {
  ASSERT_TRUE(window->create("Corvane2", {}));
  using R = pw::RECT;
  // RECT holds right and bottom edges, so exact is 800 by 600 and taller one pixel higher.
  const R exact{100, 50, 900, 650};
  const R taller{100, 50, 900, 651};
  const R moved{0, 0, 640, 480};
  const R movedTaller{0, 0, 640, 481};
  struct Case {
    const char* name;
    R asked;
    std::vector<R> moves;
    int countdown;
  };
  std::vector<Case> cases;
  cases.push_back({"call 1: exact, then taller", exact, {exact, taller}, 9});
  // Calls 2 to 9 each re-apply the taller rectangle: call 2 leaves 8 and call 9 leaves 1.
  for (int i = 2; i <= 9; ++i) cases.push_back({"calls 2 to 9: taller", exact, {taller}, 10 - i});
  cases.push_back({"call 10: taller, then exact", exact, {taller, exact}, 0});
  cases.push_back({"call 11: nothing", exact, {}, 0});
  cases.push_back({"call 12: nothing", exact, {}, 0});
  cases.push_back({"a new rectangle starts over", moved, {moved, movedTaller}, 9});
  cases.push_back({"changed back mid-way", exact, {exact, taller}, 9});

  for (const auto& c : cases) {
    rec->moves.clear();
    // setRect takes left, top, width and height, which the RECT's width and height helpers supply.
    window->setRect(c.asked.left, c.asked.top, c.asked.width(), c.asked.height());
    EXPECT_EQ(rec->moves, c.moves) << c.name;
    EXPECT_EQ(window->countdown(), c.countdown) << c.name;
  }
  pw::RECT now;
  ASSERT_TRUE(pw::windowSystem().getWindowRect(window->hwnd(), now));
  // The last case ends on the taller move, and the system rectangle follows it.
  EXPECT_EQ(now, taller);
}

TEST_F(WindowTest, CloseQuitsUnlessTheCallbackClaimsIt) {
  bool claim = true;
  ASSERT_TRUE(window->create("Corvane2", [&](e_wnd_cb& cb) {
    // WM_CLOSE is claimed only while claim is true, with result 5; every other message goes to the
    // window's own handling.
    if (cb.msg != pw::WM_CLOSE || !claim) return false;
    cb.result = 5;
    return true;
  }));
  auto& ws = pw::windowSystem();
  // sendMessage runs the handler at once, so it returns the callback's result.
  EXPECT_EQ(ws.sendMessage(window->hwnd(), pw::WM_CLOSE, 0, 0), 5);
  EXPECT_FALSE(hasQuit(pump()));
  claim = false;
  // Posted rather than sent, so pump dispatches it and then also drains the WM_QUIT the window
  // posts.
  ws.postMessage(window->hwnd(), pw::WM_CLOSE, 0, 0);
  EXPECT_TRUE(hasQuit(pump()));
  EXPECT_TRUE(ws.isWindow(window->hwnd()));  // the window itself stays
}

TEST_F(WindowTest, MenuCloseHidesTheWindowAndLogsItsTitle) {
  ASSERT_TRUE(window->create("Corvane2", {}));
  auto& ws = pw::windowSystem();
  // Chooses the close command only when the popup holds exactly one item, "Close"; otherwise it
  // returns 0, meaning no choice.
  ws.setMenuChooser([](const pw::PopupMenu& menu, pw::HWND) {
    return menu.items.size() == 1 && menu.items[0].text == "Close" ? Window::kCloseCommand : 0u;
  });
  LogCapture::setCapturing(true);
  LogCapture::clear();
  // kMenuCommand opens the popup, and the handler reports 1.
  EXPECT_EQ(ws.sendMessage(window->hwnd(), pw::WM_COMMAND, Window::kMenuCommand, 0), 1);
  const auto msgs = pump();  // the choice arrives as WM_COMMAND 2000
  LogCapture::setCapturing(false);
  // Exactly one message is queued: the command chosen from the menu.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].wParam, Window::kCloseCommand);
  EXPECT_FALSE(ws.isWindowVisible(window->hwnd()));
  EXPECT_FALSE(hasQuit(msgs));
  const auto lines = LogCapture::lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    // The log line is the window's base type name, the words "Close by command" and the title in
    // brackets.
    return l.find("class corvane::Window Close by command (Corvane2)") != std::string::npos;
  }));
  EXPECT_EQ(ws.sendMessage(window->hwnd(), pw::WM_COMMAND, 12345, 0), 1);  // other commands: claimed, nothing done
}

}  // namespace
}  // namespace corvane
