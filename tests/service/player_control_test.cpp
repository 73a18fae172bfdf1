// The service's player control against a stand-in player: start, stop,
// restart and the automatic start in every state, the argument vectors, a
// player that ignores SIGTERM, a failed start, overlapping restarts and the
// service's quit.
// ctest-labels: threads

#include "service/player_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process/process_table.h"
#include "service/service.h"
#include "service/service_fixture.h"
#include "support/engine_sandbox.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "support/pid_namespace.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

using test::EngineSandbox;
using test::FakePlayers;
using test::HangGuard;
using Args = std::vector<std::string>;

// Counts live processes rather than log lines, since the log keeps the start lines of players that
// have already ended.
size_t playersRunning() { return platform::process::ownProcesses("corvane2").size(); }

enum class Op { Start, Restart, Stop, AutostartOff, AutostartOn };

// Maps an Op to the matching PlayerControl call and passes back its bool, so the table can state
// the expected result per case.
bool run(PlayerControl& c, Op op) {
  switch (op) {
    case Op::Start: return c.start();
    case Op::Restart: return c.restart();
    case Op::Stop: return c.stop();
    case Op::AutostartOff: return c.autostart(false);
    case Op::AutostartOn: return c.autostart(true);
  }
  // Reached only for a value outside the enumerators, since the switch names all five.
  return false;
}

TEST(PlayerControl, Table) {
  HangGuard guard("player control table", std::chrono::seconds(120));
  // Example: "restart, one runs" has one player before, so the test waits for 1 + 1 logged starts,
  // the second with {"-w", "1000"}, and expects the old pid as the only "term" line.
  struct Case {
    const char* name;
    bool running;      // a player runs before the operation
    bool ignoresTerm;  // ... and ignores SIGTERM
    Op op;
    bool result;
    std::vector<Args> newStarts;  // argument vectors of the players started
    bool oldTermed;               // the running player got SIGTERM and ended
    size_t runningAfter;
    const char* logged;
  } cases[] = {
      {"start, none runs", false, false, Op::Start, true, {{"-w", "500"}}, false, 1, nullptr},
      {"start, one runs", true, false, Op::Start, false, {}, false, 1, "corvane_start()> Corvane2 already running"},
      {"stop, none runs", false, false, Op::Stop, false, {}, false, 0, "corvane_stop()> Corvane not running"},
      {"stop, one runs", true, false, Op::Stop, true, {}, true, 0, "- SIGTERM SENT"},
      {"restart, none runs", false, false, Op::Restart, false, {}, false, 0, "corvane_restart()> Corvane not running"},
      {"restart, one runs", true, false, Op::Restart, true, {{"-w", "1000"}}, true, 1, "corvane2 pid="},
      {"restart gives up on a player that stays", true, true, Op::Restart, false, {}, false, 1,
       "corvane_restart()> Corvane did not end: no restart"},
      {"autostart, show mode off", false, false, Op::AutostartOff, false, {}, false, 0, nullptr},
      {"autostart, show mode on", false, false, Op::AutostartOn, true, {{}}, false, 1, nullptr},
      {"autostart, show mode on, one runs", true, false, Op::AutostartOn, false, {}, false, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSandbox box;
    FakePlayers fake("control");
    fake.ignoreTerm(c.ignoresTerm);
    pid_t old = -1;
    if (c.running) {
      ASSERT_GT(old = fake.launch(), 0);
    }
    ASSERT_EQ(playersRunning(), c.running ? 1u : 0u);

    PlayerControl control;
    control.configure(fake.settings());
    EXPECT_EQ(run(control, c.op), c.result);

    // Starts are read in log order, so the operation's new starts begin at index `before`.
    const size_t before = c.running ? 1 : 0;
    ASSERT_TRUE(fake.waitStarts(before + c.newStarts.size()));
    const auto starts = fake.starts();
    ASSERT_EQ(starts.size(), before + c.newStarts.size());
    for (size_t i = 0; i < c.newStarts.size(); ++i) EXPECT_EQ(starts[before + i].args, c.newStarts[i]);
    if (c.oldTermed) {
      EXPECT_TRUE(fake.waitAlive(c.runningAfter));
      EXPECT_EQ(fake.terms(), std::vector<pid_t>{old});
    }
    // Polled because an ended player may take a moment to leave the process table.
    EXPECT_TRUE(test::waitUntil([&] { return playersRunning() == c.runningAfter; }));
    if (c.logged != nullptr) {
      EXPECT_TRUE(box.logged(c.logged)) << c.logged;
    }
  }
}

// The program path points at a file that does not exist, so every start attempt fails and nothing
// may run.
TEST(PlayerControl, AFailedStartIsAFailure) {
  EngineSandbox box;
  FakePlayers fake("control-missing");
  PlayerControl control;
  auto s = fake.settings();
  s.program = fake.dir() / "no-such-player";
  control.configure(s);
  EXPECT_FALSE(control.start());
  EXPECT_FALSE(control.autostart(true));
  EXPECT_TRUE(box.logged("corvane_start()> Cannot start ")) << testing::PrintToString(box.lines());
  EXPECT_EQ(playersRunning(), 0u);
}

TEST(PlayerControl, OverlappingRestartsLeaveOnePlayer) {
  HangGuard guard("overlapping restarts");
  EngineSandbox box;
  FakePlayers fake("control-overlap");
  ASSERT_GT(fake.launch(), 0);
  PlayerControl control;
  // Short settings: each restart gives up after 50 checks, 50 ms apart, so at most about 2.5 s.
  control.configure(fake.settings(50, 50));

  bool first = false, second = false;
  std::thread a([&] { first = control.restart(); });
  std::thread b([&] { second = control.restart(); });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // Each restart ended the player before it and started one; the first
  // restart's player may end before it could note its start.
  EXPECT_EQ(playersRunning(), 1u);
  ASSERT_TRUE(fake.waitAlive(1));
  const auto starts = fake.starts();
  // The last start belongs to the survivor and carries restart's argument vector.
  EXPECT_EQ(starts.back().args, (Args{"-w", "1000"}));
  EXPECT_EQ(fake.alive(), std::vector<pid_t>{starts.back().pid});
}

TEST(PlayerControl, QuittingCutsARestartShortAndRefusesStarts) {
  HangGuard guard("quit during restart");
  EngineSandbox box;
  FakePlayers fake("control-quit");
  fake.ignoreTerm(true);
  ASSERT_GT(fake.launch(), 0);
  PlayerControl control;
  control.configure(fake.settings(1000, 1000));  // would wait for 17 minutes

  bool restarted = true;
  std::thread restart([&] { restarted = control.restart(); });
  // Waits until the restart has sent SIGTERM and is waiting on a player that will not end, so
  // shutdown() lands during that wait.
  ASSERT_TRUE(test::waitUntil([&] { return box.logged("- SIGTERM SENT"); }));
  control.shutdown();
  restart.join();
  EXPECT_FALSE(restarted);
  EXPECT_FALSE(control.start());
  EXPECT_FALSE(control.autostart(true));
  // The only logged start is the test's own launch: the cut-short restart started nothing.
  EXPECT_EQ(fake.starts().size(), 1u);

  // Stop still reaches a player that honours SIGTERM.
  fake.ignoreTerm(false);
  ASSERT_GT(fake.launch(), 0);
  // After shutdown(), stop still ends a player that honours SIGTERM.
  EXPECT_TRUE(control.stop());
}

// The service's automatic start reads "show-mode" of the start-up
// configuration once, on its own thread.
TEST(PlayerControl, AutostartFromTheStartupConfiguration) {
  HangGuard guard("autostart table");
  struct Case {
    const char* name;
    const char* startup;  // config_startup.json, or null for the defaults
    bool running;
    bool started;
  } cases[] = {
      {"defaults", nullptr, false, false},
      {"show mode off", R"({"values": {"show-mode": false}})", false, false},
      {"show mode on", R"({"values": {"show-mode": true}})", false, true},
      {"show mode on, a player runs", R"({"values": {"show-mode": true}})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSandbox box;
    FakePlayers fake("autostart");
    EngineSandbox::writeFile(box.work / "config" / "config_comm.json",
                             fmt::format(R"({{"values": {{"url": "127.0.0.1:{}"}}}})", test::freePort() - 1));
    if (c.startup != nullptr) EngineSandbox::writeFile(box.work / "config" / "config_startup.json", c.startup);
    if (c.running) {
      ASSERT_GT(fake.launch(), 0);
    }
    Service s("service", box.work);
    s.control.configure(fake.settings());
    ASSERT_TRUE(s.start());
    s.shutdown();  // the automatic start has run when this returns
    const size_t before = c.running ? 1 : 0;
    ASSERT_EQ(playersRunning(), before + (c.started ? 1 : 0));
    if (c.started) {
      ASSERT_TRUE(fake.waitStarts(1));
      // The automatic start passes no arguments, unlike start()'s {"-w", "500"}.
      EXPECT_EQ(fake.starts()[0].args, Args{});
    }
  }
}

}  // namespace
}  // namespace corvane
