// ctest-libs: corvane_platform
#include "platform/window/close_signals.h"
#include "platform/window/double_click_detector.h"
#include "platform/window/headless_window_system.h"
#include "platform/window/x11_key_map.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <X11/keysym.h>

namespace corvane::platform::window {
namespace {

// Messages a window procedure saw, for the one system under test.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
};
// A global because recordingProc is a plain function with no context pointer; it collects messages
// for every window, and messagesOf filters them by handle.
std::vector<Seen> seen;
// Must point at the system under test before any of its windows receives a message, since
// recordingProc passes everything else on to it.
HeadlessWindowSystem* current = nullptr;
// A nonzero value is returned from WM_CREATE; the tests use -1 to make creation fail.
LRESULT refuseCreate = 0;

// Records each message before handling it, so the order is seen even for a creation that is
// refused.
LRESULT recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  seen.push_back({hwnd, msg, wParam});
  if (msg == WM_CREATE && refuseCreate != 0) return refuseCreate;
  return current->defWindowProc(hwnd, msg, wParam, lParam);
}

std::vector<UINT> messagesOf(HWND hwnd) {
  std::vector<UINT> out;
  for (const auto& s : seen)
    if (s.hwnd == hwnd) out.push_back(s.msg);
  return out;
}

class HeadlessWindowSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    refuseCreate = 0;
    current = &ws;
    // CS_DBLCLKS makes the system turn a quick second press into WM_LBUTTONDBLCLK for windows of
    // this class.
    ASSERT_TRUE(ws.registerClass("test", CS_DBLCLKS, recordingProc));
  }
  void TearDown() override { current = nullptr; }

  HWND make(const char* title, DWORD style = WS_POPUP | WS_VISIBLE, DWORD exStyle = 0) {
    return ws.createWindowEx(exStyle, "test", title, style, 10, 20, 300, 200, nullptr);
  }
  std::vector<MSG> drain() {
    std::vector<MSG> out;
    MSG m;
    // Capped at 100 messages so a queue that never empties cannot hang the test.
    for (int i = 0; i < 100 && ws.peekMessage(m); ++i) out.push_back(m);
    return out;
  }

  HeadlessWindowSystem ws;
};

TEST_F(HeadlessWindowSystemTest, CreationSendsTheDesktopsMessagesInOrder) {
  const HWND w = make("one");
  ASSERT_NE(w, 0u);
  // WM_SHOWWINDOW comes last, because the default style includes WS_VISIBLE.
  EXPECT_EQ(messagesOf(w), (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SHOWWINDOW}));
  EXPECT_TRUE(ws.isWindowVisible(w));
  RECT r;
  ASSERT_TRUE(ws.getWindowRect(w, r));
  // The window rect is (x, y, x + w, y + h) = (10, 20, 310, 220); the client rect has the same
  // size, with its origin at 0.
  EXPECT_EQ(r, (RECT{10, 20, 310, 220}));
  ASSERT_TRUE(ws.getClientRect(w, r));
  EXPECT_EQ(r, (RECT{0, 0, 300, 200}));
  const auto target = ws.surfaceTarget(w);
  EXPECT_TRUE(target.x11Display.empty());
  EXPECT_EQ(target.width, 300);
  EXPECT_EQ(target.height, 200);

  seen.clear();
  EXPECT_TRUE(ws.destroyWindow(w));
  EXPECT_EQ(messagesOf(w), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(ws.isWindow(w));
  EXPECT_EQ(ws.surfaceTarget(w).width, 0);  // no window: no surface
}

TEST_F(HeadlessWindowSystemTest, RefusedCreateOrUnknownClassGivesNoWindow) {
  refuseCreate = -1;
  // When WM_CREATE returns -1, createWindowEx gives 0 and no window is left in the z order.
  EXPECT_EQ(make("refused"), 0u);
  EXPECT_TRUE(ws.zOrder().empty());
  refuseCreate = 0;
  EXPECT_EQ(ws.createWindowEx(0, "no-such-class", "x", 0, 0, 0, 1, 1, nullptr), 0u);
  // "test" is already registered in SetUp, so a second registration of the same name is refused.
  EXPECT_FALSE(ws.registerClass("test", 0, recordingProc));  // registered once
}

TEST_F(HeadlessWindowSystemTest, QueueKeepsOrderAndDefaultCloseDestroys) {
  const HWND a = make("a");
  const HWND b = make("b");
  ws.postMessage(a, WM_USER + 1, 1, 0);
  ws.postMessage(b, WM_USER + 2, 2, 0);
  // The quit message keeps its place in the queue, between posted messages, and carries the exit
  // code 7 in wParam.
  ws.postQuitMessage(7);
  ws.postMessage(a, WM_CLOSE, 0, 0);
  const auto msgs = drain();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].message, WM_USER + 1);
  EXPECT_EQ(msgs[1].hwnd, b);
  EXPECT_EQ(msgs[2].message, WM_QUIT);
  EXPECT_EQ(msgs[2].wParam, 7u);
  // The fourth message is the WM_CLOSE for a; dispatching it runs recordingProc, whose default
  // handling destroys a. Posting to a then fails.
  ws.dispatchMessage(msgs[3]);  // the default handling of WM_CLOSE destroys
  EXPECT_FALSE(ws.isWindow(a));
  EXPECT_FALSE(ws.postMessage(a, WM_USER, 0, 0));
  EXPECT_TRUE(ws.isWindow(b));
}

TEST_F(HeadlessWindowSystemTest, ZOrderKeepsTopmostWindowsAbove) {
  const HWND a = make("a");
  const HWND b = make("b", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
  const HWND c = make("c");
  // b is topmost and stays first; c, made after a, goes above a among the plain windows.
  EXPECT_EQ(ws.zOrder(), (std::vector<HWND>{b, c, a}));
  ws.setWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(ws.zOrder(), (std::vector<HWND>{a, b, c}));
  EXPECT_TRUE(ws.getWindowLong(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // HWND_BOTTOM puts a last and clears the WS_EX_TOPMOST that HWND_TOPMOST had set.
  ws.setWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(ws.zOrder(), (std::vector<HWND>{b, c, a}));
  EXPECT_FALSE(ws.getWindowLong(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ws.bringWindowToTop(c);  // top of the plain windows, still below the topmost one
  EXPECT_EQ(ws.zOrder(), (std::vector<HWND>{b, c, a}));
  // SWP_HIDEWINDOW hides c even though the call also raises it.
  ws.setWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
  EXPECT_FALSE(ws.isWindowVisible(c));
}

TEST_F(HeadlessWindowSystemTest, CursorCountAndKeys) {
  EXPECT_TRUE(ws.cursorShowing());
  // showCursor returns the display count: 0 at the start, -1 (hidden) after false, 0 (shown) after
  // true.
  EXPECT_EQ(ws.showCursor(false), -1);
  EXPECT_FALSE(ws.cursorShowing());
  EXPECT_EQ(ws.showCursor(true), 0);
  EXPECT_TRUE(ws.cursorShowing());

  const HWND w = make("keys");
  EXPECT_EQ(ws.getKeyState(VK_CAPITAL), 0);
  ws.pressKey(w, VK_CAPITAL, true);
  // Bit 0x8000 means down and bit 0x0001 means toggled; after the release only the toggle bit of 1
  // remains.
  EXPECT_EQ(ws.getKeyState(VK_CAPITAL) & 0x8001, 0x8001);
  ws.pressKey(w, VK_CAPITAL, false);
  EXPECT_EQ(ws.getKeyState(VK_CAPITAL), 1);  // toggled on, up
  ws.pressKey(w, VK_RCONTROL, true);
  EXPECT_TRUE(ws.getKeyState(VK_RCONTROL) & 0x8000);
  // Pressing right control also reports the generic control key as down, but not left control.
  EXPECT_TRUE(ws.getKeyState(VK_CONTROL) & 0x8000);
  EXPECT_FALSE(ws.getKeyState(VK_LCONTROL) & 0x8000);
  ws.setKeyState(VK_SCROLL, false, true);
  EXPECT_EQ(ws.getKeyState(VK_SCROLL), 1);

  const auto msgs = drain();
  // The caps down, the caps up and the control down; setKeyState posts no message.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].message, WM_KEYDOWN);
  EXPECT_EQ(msgs[0].wParam, static_cast<WPARAM>(VK_CAPITAL));
  EXPECT_EQ(msgs[1].message, WM_KEYUP);
  EXPECT_EQ(msgs[2].wParam, static_cast<WPARAM>(VK_CONTROL));  // the generic code, as the desktop gives it
}

TEST_F(HeadlessWindowSystemTest, CloseSignalPostsCloseToTheFirstWindow) {
  const HWND first = make("first");
  const HWND second = make("second");
  installCloseSignals();
  // With no target set, the recorded signal is delivered at the next drain as a WM_CLOSE to the
  // first window created.
  std::raise(SIGTERM);  // the handler only records it
  auto msgs = drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].hwnd, first);
  EXPECT_EQ(msgs[0].message, WM_CLOSE);

  ws.setCloseSignalTarget(second);
  raiseCloseSignal(SIGINT);
  // Both signals arrive before one drain, so they give one WM_CLOSE and leave nothing for
  // takeCloseSignal.
  raiseCloseSignal(SIGTERM);  // two before one pump count once
  msgs = drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].hwnd, second);
  EXPECT_EQ(takeCloseSignal(), 0);
}

TEST_F(HeadlessWindowSystemTest, MenuChoiceReturnedOrPostedAsCommand) {
  const HWND w = make("menu");
  PopupMenu menu;
  menu.appendItem(1000, "One");
  menu.appendSeparator();
  menu.appendItem(2000, "Two", true);
  menu.appendItem(3000, "Greyed", false, true);
  EXPECT_EQ(ws.trackPopupMenu(menu, TPM_RETURNCMD, 0, 0, w), 0u);  // no chooser: dismissed

  UINT choice = 2000;
  ws.setMenuChooser([&](const PopupMenu& m, HWND owner) {
    EXPECT_EQ(owner, w);
    // The separator counts as one of the four items.
    EXPECT_EQ(m.items.size(), 4u);
    return choice;
  });
  EXPECT_EQ(ws.trackPopupMenu(menu, TPM_RETURNCMD, 0, 0, w), 2000u);
  EXPECT_TRUE(drain().empty());
  // Without TPM_RETURNCMD the call returns 1 and posts the chosen id as a WM_COMMAND.
  EXPECT_EQ(ws.trackPopupMenu(menu, 0, 0, 0, w), 1u);
  auto msgs = drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].message, WM_COMMAND);
  EXPECT_EQ(msgs[0].wParam, 2000u);
  choice = 4242;  // not in the menu
  EXPECT_EQ(ws.trackPopupMenu(menu, TPM_RETURNCMD, 0, 0, w), 0u);
  choice = 3000;  // disabled: neither returned nor posted
  // Item 3000 was added as disabled, so choosing it gives 0 and posts nothing.
  EXPECT_EQ(ws.trackPopupMenu(menu, TPM_RETURNCMD, 0, 0, w), 0u);
  EXPECT_EQ(ws.trackPopupMenu(menu, 0, 0, 0, w), 0u);
  EXPECT_TRUE(drain().empty());
}

TEST(DoubleClickDetector, PressesWithinTimeAndBox) {
  struct Press {
    HWND hwnd;
    int x, y;
    std::uint64_t t;
    UINT want;
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
  };
  // The limit is 500 ms inclusive: 1500 - 1000 is a double click and 1501 - 1000 is not. A move of
  // one pixel on each axis is within the box, while three pixels is not. A third press after a
  // double click is a plain press again.
  const Case cases[] = {
      {"two quick presses", {{1, 5, 5, 1000, WM_LBUTTONDOWN}, {1, 5, 5, 1300, WM_LBUTTONDBLCLK}}},
      {"at the time limit", {{1, 5, 5, 1000, WM_LBUTTONDOWN}, {1, 6, 4, 1500, WM_LBUTTONDBLCLK}}},
      {"too slow", {{1, 5, 5, 1000, WM_LBUTTONDOWN}, {1, 5, 5, 1501, WM_LBUTTONDOWN}}},
      {"moved too far", {{1, 5, 5, 1000, WM_LBUTTONDOWN}, {1, 8, 5, 1100, WM_LBUTTONDOWN}}},
      {"other window", {{1, 5, 5, 1000, WM_LBUTTONDOWN}, {2, 5, 5, 1100, WM_LBUTTONDOWN}}},
      {"third press starts over",
       {{1, 5, 5, 1000, WM_LBUTTONDOWN}, {1, 5, 5, 1100, WM_LBUTTONDBLCLK}, {1, 5, 5, 1200, WM_LBUTTONDOWN}}},
  };
  for (const auto& c : cases) {
    // A fresh detector for each case, so no earlier press carries over.
    DoubleClickDetector d;
    for (size_t i = 0; i < c.presses.size(); ++i) {
      const auto& p = c.presses[i];
      EXPECT_EQ(d.press(p.hwnd, p.x, p.y, p.t), p.want) << c.name << ", press " << i;
    }
  }
}

TEST_F(HeadlessWindowSystemTest, DoubleClickNeedsTheClassStyle) {
  ASSERT_TRUE(ws.registerClass("plain", 0, recordingProc));
  const HWND dbl = make("dbl");
  const HWND plain = ws.createWindowEx(0, "plain", "plain", WS_VISIBLE, 0, 0, 50, 50, nullptr);
  // Two presses 100 apart on each window. Only the class registered with CS_DBLCLKS turns the
  // second into a double click; the plain window gets two plain presses. The x coordinate travels
  // in the low word of lParam.
  for (HWND w : {dbl, plain}) {
    ws.pressLeftButton(w, 3, 3, 100);
    ws.pressLeftButton(w, 3, 3, 200);
  }
  const auto msgs = drain();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[1].message, WM_LBUTTONDBLCLK);
  EXPECT_EQ(msgs[3].message, WM_LBUTTONDOWN);
  EXPECT_EQ(GET_X_LPARAM(msgs[0].lParam), 3);
}

TEST(X11KeyMap, KeysymsToVirtualKeys) {
  struct Case {
    const char* name;
    std::uint64_t keysym;
    int vk;
  };
  const Case cases[] = {
      {"lower-case letter", XK_q, 'Q'},   {"upper-case letter", XK_Q, 'Q'},
      {"digit", XK_7, '7'},               {"escape", XK_Escape, VK_ESCAPE},
      {"caps lock", XK_Caps_Lock, VK_CAPITAL}, {"scroll lock", XK_Scroll_Lock, VK_SCROLL},
      {"right ctrl", XK_Control_R, VK_RCONTROL}, {"left shift", XK_Shift_L, VK_LSHIFT},
      {"F12", XK_F12, VK_F1 + 11},        {"keypad 3", XK_KP_3, VK_NUMPAD0 + 3},
      {"unknown", XK_dead_grave, 0},
  };
  // Letters map to the upper-case key whatever their case; F keys and keypad digits map by offset
  // from VK_F1 and VK_NUMPAD0; a keysym with no mapping gives 0.
  for (const auto& c : cases) EXPECT_EQ(virtualKeyFromKeysym(c.keysym), c.vk) << c.name;
}

}  // namespace
}  // namespace corvane::platform::window
