// The service's hidden window and tray menu on the headless window system:
// the entries and their enabling with and without a player, each choice
// with its confirmation answered Yes or No, and the close of the window.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/tray/tray_icon.h"
#include "platform/ui/message_box.h"
#include "platform/window/window_system.h"
#include "service/service.h"
#include "service/service_fixture.h"
#include "service/service_window.h"
#include "support/engine_sandbox.h"
#include "support/hang_guard.h"
#include "support/pid_namespace.h"

// Tests the service's hidden window and tray icon on the window system chosen in SetUp. `click`
// installs a menu chooser that records the popup and returns a preset command id, clicks the icon,
// then drains the message queue so the window procedure has handled everything before it returns.
// `entries` flattens a menu into comparable records. The choice test runs each case against a
// fresh sandbox, fake players and Service, with every message box answered the same way. It then
// checks new player starts, SIGTERMs, the running flag and logged lines.
CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace pw = platform::window;
using namespace service_menu;
using test::EngineSandbox;
using test::FakePlayers;
using Strings = std::vector<std::string>;

class ServiceTray : public ::testing::Test {
 protected:
  // DISPLAY is removed before makeWindowSystem, so the window system it picks does not depend on
  // the caller's session. The window class must be registered before any test calls
  // createServiceWindow.
  void SetUp() override {
    unsetenv("DISPLAY");
    std::string problem;
    pw::setWindowSystem(pw::makeWindowSystem(problem));
    ASSERT_TRUE(registerServiceWindowClass());
  }
  // Clearing the answerer drops its lambda, which refers to a Case of a finished test. Resetting
  // the window system keeps one test's windows and icons out of the next.
  void TearDown() override {
    platform::ui::setAnswerer({});
    pw::setWindowSystem(nullptr);
  }

  // Right-clicks the icon of that window and runs the loop until the
  // message was handled; the chooser answers `choice` and keeps the menu.
  pw::PopupMenu click(pw::UINT choice, pw::LPARAM mouse = pw::WM_RBUTTONDOWN) {
    // Stays empty when no menu is shown, as for a left click.
    pw::PopupMenu shown;
    auto& ws = pw::windowSystem();
    ws.setMenuChooser([&](const pw::PopupMenu& m, pw::HWND) {
      shown = m;
      return choice;
    });
    EXPECT_TRUE(platform::tray::clickTrayIcon(kServiceTrayIconId, mouse));
    // Dispatching until the queue is empty makes the click synchronous: the menu and any effects
    // of the choice are in place when this returns.
    pw::MSG msg;
    while (ws.peekMessage(msg)) ws.dispatchMessage(msg);
    return shown;
  }
};

// Defaulted equality lets whole vectors of entries be compared by EXPECT_EQ. Separators become {0,
// "----", false}, so their position is checked too.
struct e_entry {
  pw::UINT id;
  std::string text;
  bool disabled;
  bool operator==(const e_entry&) const = default;
};

// Keeps only id, text and disabled, in menu order, ignoring any other item fields.
std::vector<e_entry> entries(const pw::PopupMenu& m) {
  std::vector<e_entry> out;
  for (const auto& i : m.items) out.push_back(i.separator ? e_entry{0, "----", false} : e_entry{i.id, i.text, i.disabled});
  return out;
}

TEST_F(ServiceTray, EntriesAndEnabling) {
  EngineSandbox box;
  FakePlayers fake("tray-menu");
  Service s("service", box.work);
  const pw::HWND hwnd = createServiceWindow(s);
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(pw::windowSystem().getWindowText(hwnd), "Corvane2 Service");
  EXPECT_FALSE(pw::windowSystem().isWindowVisible(hwnd));
  ASSERT_TRUE(addServiceTrayIcon(hwnd));
  const auto icon = platform::tray::findTrayIcon(kServiceTrayIconId);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tip, "Corvane2 Service");
  EXPECT_EQ(icon->callbackMessage, pw::WM_USER + 100);

  // The first pass runs with no player and the second after one is launched. The player is left
  // running, so Start flips to disabled while Launch Corvane UI, Restart and Close become enabled.
  for (const bool runs : {false, true}) {
    SCOPED_TRACE(runs ? "player runs" : "no player");
    if (runs) {
      ASSERT_GT(fake.launch(), 0);
    }
    const std::vector<e_entry> expected{{kLaunchCorvaneUi, "Launch Corvane UI", !runs},
                                        {kLaunchServiceUi, "Launch Service UI", false},
                                        {0, "----", false},
                                        {kStart, "Start Corvane", runs},
                                        {kRestart, "Restart Corvane", !runs},
                                        {kClose, "Close Corvane", !runs},
                                        {0, "----", false},
                                        {kQuit, "Quit Corvane Service", false}};
    // A chooser answer of 0 dismisses the menu without a command, so only the listing is checked.
    EXPECT_EQ(entries(click(0)), expected);
  }
  // A left click shows no menu.
  EXPECT_TRUE(click(0, pw::WM_LBUTTONDOWN).items.empty());
  // The icon added above must be removable by the same window.
  EXPECT_TRUE(removeServiceTrayIcon(hwnd));
}

TEST_F(ServiceTray, ChoicesAndConfirmations) {
  test::HangGuard guard("tray choices", std::chrono::seconds(120));
  // newStart uses {"none"} because an empty vector would mean a start with no arguments. For
  // example, "start" expects a player started with -w 500, and a confirmed restart expects one
  // with -w 1000.
  struct Case {
    const char* name;
    bool playerRuns;
    pw::UINT choice;
    bool answer;           // Yes to a question
    const char* logged;    // a line the choice logs, or null
    Strings newStart;      // arguments of a player started, or {"none"}
    bool termed;           // the running player got SIGTERM
    int runningAfter;      // the service's running flag
  } cases[] = {
      {"start", false, kStart, false, nullptr, {"-w", "500"}, false, 1},
      {"start is disabled while a player runs", true, kStart, false, nullptr, {"none"}, false, 1},
      {"close answered No", true, kClose, false, "MessageBox Warning: Corvane will stop  Continue? -> No", {"none"},
       false, 1},
      {"close answered Yes", true, kClose, true, "MessageBox Warning: Corvane will stop  Continue? -> Yes", {"none"},
       true, 1},
      {"restart answered No", true, kRestart, false, "Corvane will restart  Continue? -> No", {"none"}, false, 1},
      {"restart answered Yes", true, kRestart, true, "Corvane will restart  Continue? -> Yes", {"-w", "1000"}, true,
       1},
      {"quit answered No", false, kQuit, false,
       "MessageBox Warning: Corvane Service will close  This will also stop Corvane  Continue? -> No", {"none"}, false,
       1},
      {"quit answered Yes", false, kQuit, true, "Continue? -> Yes", {"none"}, false, 0},
      {"service UI without an address", false, kLaunchServiceUi, false,
       "MessageBox Error: No default address configured for Corvane2 Service UI", {"none"}, false, 1},
      {"player UI without an address", true, kLaunchCorvaneUi, false,
       "MessageBox Error: No default address configured for Corvane2 UI", {"none"}, false, 1},
      {"dismissed", true, 0, true, nullptr, {"none"}, false, 1},
  };
  // Each case gets its own sandbox, players and Service, so starts, terms and log lines never
  // carry over between cases. Setting running to 1 first makes a confirmed quit's reset to 0
  // visible.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSandbox box;
    FakePlayers fake("tray-choice");
    Service s("service", box.work);
    s.control.configure(fake.settings());
    s.running.exchange(1);
    const pw::HWND hwnd = createServiceWindow(s);
    ASSERT_TRUE(addServiceTrayIcon(hwnd));
    // Every confirmation in this case gets the same answer. The logged lines end with "-> Yes" or
    // "-> No" to match it.
    platform::ui::setAnswerer([&](std::string_view, std::string_view) { return c.answer; });
    pid_t old = -1;
    if (c.playerRuns) {
      ASSERT_GT(old = fake.launch(), 0);
    }
    // The count includes any player launched just above, so the checks below see only starts
    // caused by the choice.
    const size_t before = fake.starts().size();

    click(c.choice);
    if (c.newStart != Strings{"none"}) {
      ASSERT_TRUE(fake.waitStarts(before + 1));
      EXPECT_EQ(fake.starts().back().args, c.newStart);
    }
    // The terms must be exactly the old player's pid, not merely contain it.
    if (c.termed) {
      EXPECT_TRUE(test::waitUntil([&] { return fake.terms() == std::vector<pid_t>{old}; }));
    }
    // The checks for no new start and no term come after this, so work left on another thread has
    // finished before they are made.
    s.shutdown();  // joins the restart's thread
    if (c.newStart == Strings{"none"}) {
      EXPECT_EQ(fake.starts().size(), before);
    }
    if (!c.termed) {
      EXPECT_TRUE(fake.terms().empty());
    }
    // Only "quit answered Yes" expects 0. Every other choice, including the dismissed menu, leaves
    // the flag at 1.
    EXPECT_EQ(s.running.load(), c.runningAfter);
    if (c.logged != nullptr) {
      EXPECT_TRUE(box.logged(c.logged)) << c.logged << "\n" << testing::PrintToString(box.lines());
    }
    // The window is destroyed too, so the next case creates a fresh one and can add the icon with
    // the same id.
    removeServiceTrayIcon(hwnd);
    pw::windowSystem().destroyWindow(hwnd);
  }
}

// SIGTERM and SIGINT reach the window as WM_CLOSE: the service quits.
TEST_F(ServiceTray, CloseBecomesQuit) {
  EngineSandbox box;
  Service s("service", box.work);
  const pw::HWND hwnd = createServiceWindow(s);
  auto& ws = pw::windowSystem();
  // Dispatching WM_CLOSE must leave a WM_QUIT as the next message while the window still exists:
  // close asks the loop to end instead of destroying the window.
  ASSERT_TRUE(ws.postMessage(hwnd, pw::WM_CLOSE, 0, 0));
  pw::MSG msg;
  ASSERT_TRUE(ws.peekMessage(msg));
  ws.dispatchMessage(msg);
  ASSERT_TRUE(ws.peekMessage(msg));
  EXPECT_EQ(msg.message, pw::WM_QUIT);
  EXPECT_TRUE(ws.isWindow(hwnd));
}

}  // namespace
}  // namespace corvane
