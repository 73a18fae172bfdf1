// The tray menu, the close handling of the output window and the show-mode
// placement, on the headless window system.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/globals.h"
#include "engine/trash.h"
#include "engine/windows/tray_menu.h"
#include "foundation/nkx/jpath.h"
#include "platform/tray/tray_icon.h"
#include "platform/window/headless_window_system.h"
#include "platform/window/window_system.h"
#include "project/project.h"
#include "project/system.h"
#include "render/window/window.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

namespace pw = platform::window;
using test::EngineSandbox;

// Clearing DISPLAY before makeWindowSystem leaves no display to use, so these tests run on the
// headless window system. TearDown removes it so later tests start without one.
class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    unsetenv("DISPLAY");
    pw::setWindowSystem(pw::makeWindowSystem(problem));
  }
  void TearDown() override { pw::setWindowSystem(nullptr); }
};

// wParam is fixed at 100, the id the tray icon gets in the show-mode test below; lParam carries
// the mouse message.
e_wnd_cb message(pw::HWND hwnd, pw::UINT msg, pw::LPARAM lParam) {
  e_wnd_cb cb;
  cb.hwnd = hwnd;
  cb.msg = msg;
  cb.wParam = 100;
  cb.lParam = lParam;
  return cb;
}

// Only a right button press in a tray message opens the menu; left clicks and double clicks are
// not handled and show none. A dismissed menu (choice 0) or an unknown id is handled but changes
// nothing. Restart and Close both drop running to 0, Restart setting restart and Close setting
// restartFresh. WM_CLOSE is not handled, yet it ends the engine the same way as Close.
TEST_F(TrayMenu, ChoicesTable) {
  EngineSandbox box;
  struct Case {
    const char* name;
    pw::UINT msg;
    pw::LPARAM lParam;
    pw::UINT choice;
    bool handled;
    const char* toggled;  // globals key turned on, or null
    int running;
    bool restart, fresh;
  } cases[] = {
      {"dismissed", kTrayMessage, pw::WM_RBUTTONDOWN, 0, true, nullptr, 1, false, false},
      {"show mode", kTrayMessage, pw::WM_RBUTTONDOWN, tray_menu::kShowMode, true, "show-mode", 1, false, false},
      {"video mute", kTrayMessage, pw::WM_RBUTTONDOWN, tray_menu::kVideoMute, true, "video-mute", 1, false, false},
      {"audio mute", kTrayMessage, pw::WM_RBUTTONDOWN, tray_menu::kAudioMute, true, "audio-mute", 1, false, false},
      {"guides", kTrayMessage, pw::WM_RBUTTONDOWN, tray_menu::kGuides, true, "show-guides", 1, false, false},
      {"restart", kTrayMessage, pw::WM_RBUTTONDOWN, tray_menu::kRestart, true, nullptr, 0, true, false},
      {"close", kTrayMessage, pw::WM_RBUTTONDOWN, tray_menu::kClose, true, nullptr, 0, false, true},
      {"left click does nothing", kTrayMessage, pw::WM_LBUTTONDOWN, tray_menu::kClose, false, nullptr, 1, false,
       false},
      {"double click does nothing", kTrayMessage, pw::WM_LBUTTONDBLCLK, tray_menu::kClose, false, nullptr, 1, false,
       false},
      {"WM_CLOSE ends without restart", pw::WM_CLOSE, 0, 0, false, nullptr, 0, false, true},
      {"unknown id", kTrayMessage, pw::WM_RBUTTONDOWN, 4711, true, nullptr, 1, false, false},
  };
  for (const Case& c : cases) {
    // A new Engine per case keeps flags and running from leaking between cases.
    Engine e("engine", box.work, box.documents);
    e.addChild<Globals>("global");
    e.addChild<Trash>("trash");
    e.start_windows();
    Window* root = e.getRootWindow();
    ASSERT_NE(root, nullptr);
    // running starts at 1 so the cases that end the engine show up as 0.
    e.running.store(1);
    int shown = 0;
    pw::PopupMenu seen;
    // The chooser returns the case's choice without showing anything, keeps the menu for the
    // layout check and requires the root window as owner.
    pw::windowSystem().setMenuChooser([&](const pw::PopupMenu& menu, pw::HWND owner) {
      ++shown;
      seen = menu;
      EXPECT_EQ(owner, root->hwnd());
      return c.choice;
    });
    e_wnd_cb cb = message(root->hwnd(), c.msg, c.lParam);
    EXPECT_EQ(onEngineWindowMessage(e, kTrayMessage, cb), c.handled) << c.name;
    EXPECT_EQ(shown, c.handled ? 1 : 0) << c.name;
    // Only the toggled key may be true; every other flag keeps its default false.
    for (const char* key : {"show-mode", "video-mute", "audio-mute", "show-guides"})
      EXPECT_EQ(nkx::jpath::getBool(e.getGlobals(), key, false), c.toggled != nullptr && std::string(c.toggled) == key)
          << c.name << " " << key;
    EXPECT_EQ(e.running.load(), c.running) << c.name;
    EXPECT_EQ(e.restart, c.restart) << c.name;
    EXPECT_EQ(e.restartFresh, c.fresh) << c.name;
    // The cursor must be hidden after every case, with or without a menu.
    EXPECT_FALSE(pw::windowSystem().cursorShowing()) << c.name;
    if (c.handled) {
      std::vector<pw::UINT> ids;
      for (const auto& item : seen.items) ids.push_back(item.separator ? 0 : item.id);
      // Separators count as 0, so this list fixes the whole item order, separators included.
      EXPECT_EQ(ids, (std::vector<pw::UINT>{1000, 1001, 0, 1100, 1101, 1102, 1103, 0, 1200, 1201, 1202, 0, 3800,
                                            4000}))
          << c.name;
    }
  }
}

// The tray click travels through the window system. shellNotifyIcon registers the icon on the root
// window with kTrayMessage, clickTrayIcon sends the right click, and windowCallback hands it to
// onEngineWindowMessage. The menu shows Show mode checked while it is on. Choosing it turns the
// flag off, and the next updateWindows pass hides the window.
TEST_F(TrayMenu, ShowModeIsCheckedAndTheNextTurnHidesTheWindow) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  e.addChild<Globals>("global");
  e.addChild<Trash>("trash");
  e.windowCallback = [&e](e_wnd_cb& cb) { return onEngineWindowMessage(e, kTrayMessage, cb); };
  e.start_windows();
  Window* root = e.getRootWindow();
  auto& ws = pw::windowSystem();
  nkx::jpath::set(e.getGlobals(), "show-mode", true);
  ASSERT_TRUE(e.updateWindows());
  EXPECT_TRUE(ws.isWindowVisible(root->hwnd()));

  // A right click on the tray icon, as the tray delivers it.
  platform::tray::NotifyIconData icon;
  icon.hwnd = root->hwnd();
  icon.id = 100;
  icon.flags = platform::tray::NIF_MESSAGE;
  icon.callbackMessage = kTrayMessage;
  ASSERT_TRUE(platform::tray::shellNotifyIcon(platform::tray::NIM_ADD, icon));
  bool checked = false;
  ws.setMenuChooser([&](const pw::PopupMenu& menu, pw::HWND) {
    for (const auto& item : menu.items)
      if (item.id == tray_menu::kShowMode) checked = item.checked;
    return tray_menu::kShowMode;
  });
  ASSERT_TRUE(platform::tray::clickTrayIcon(100, pw::WM_RBUTTONDOWN));
  ASSERT_TRUE(e.updateWindows());
  EXPECT_TRUE(checked);
  // The default of true makes a missing key fail as well.
  EXPECT_FALSE(nkx::jpath::getBool(e.getGlobals(), "show-mode", true));
  ASSERT_TRUE(e.updateWindows());
  EXPECT_FALSE(ws.isWindowVisible(root->hwnd()));
  EXPECT_TRUE(platform::tray::shellNotifyIcon(platform::tray::NIM_DELETE, icon));
}

// The root window is visible only when show-mode is on in globals and, with a project, the first
// System's show is also on; without a project the globals flag alone decides. With a project the
// root window takes the size of that System's output rect. rootWindowHandle holds the root
// window's handle in every case.
TEST_F(TrayMenu, PlacementTable) {
  EngineSandbox box;
  struct Case {
    const char* name;
    bool globalsShow;
    bool withProject;
    bool systemShow;
    bool visible;
  } cases[] = {
      {"show, no project", true, false, true, true},
      {"no show, no project", false, false, true, false},
      {"show, system shows", true, true, true, true},
      {"show, system muted", true, true, false, false},
      {"no show, system shows", false, true, true, false},
  };
  for (const Case& c : cases) {
    Engine e("engine", box.work, box.documents);
    e.addChild<Globals>("global");
    e.addChild<Trash>("trash");
    e.start_windows();
    Project* p = c.withProject ? e.addChild<Project>("project", true) : nullptr;
    if (p != nullptr) {
      auto systems = p->getChildren<project::System>();
      ASSERT_FALSE(systems.empty());
      nkx::jpath::set(systems.front()->values(), "show", c.systemShow);
    }
    nkx::jpath::set(e.getGlobals(), "show-mode", c.globalsShow);
    // Start from the other state so that the pass has to act.
    auto& ws = pw::windowSystem();
    Window* root = e.getRootWindow();
    ws.showWindow(root->hwnd(), c.visible ? pw::SW_HIDE : pw::SW_SHOW);
    ASSERT_TRUE(e.updateWindows()) << c.name;
    EXPECT_EQ(ws.isWindowVisible(root->hwnd()), c.visible) << c.name;
    if (p != nullptr) {
      const auto rect = p->getChildren<project::System>().front()->getOutputRect("", true);
      EXPECT_EQ(root->width(), rect.w) << c.name;
      EXPECT_EQ(root->height(), rect.h) << c.name;
    }
    EXPECT_EQ(e.rootWindowHandle, reinterpret_cast<void*>(root->hwnd())) << c.name;
  }
}

// Without start_windows there is no window manager, so updateWindows returns false and there are
// no windows at all.
TEST_F(TrayMenu, NoWindowManagerReturnsAtOnce) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_FALSE(e.updateWindows());
  EXPECT_EQ(e.getRootWindow(), nullptr);
  EXPECT_TRUE(e.getWindows().empty());
}

}  // namespace
}  // namespace corvane
