// The real service with the real player, both from a copy of the run
// folder: the service starts the player for show mode, restarts it through
// POST wdog and stops it, and quits on SIGTERM.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "support/pid_namespace.h"
#include "support/player_run.h"
#include "support/scratch_dir.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::process;
using test::PlayerRun;
using test::readFileBytes;
using test::waitUntil;
using Strings = std::vector<std::string>;

TEST(ServiceE2E, StartsRestartsAndStopsTheRealPlayer) {
  test::HangGuard guard("service e2e", std::chrono::seconds(240));
  const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
  ASSERT_TRUE(fs::exists(built / "corvane2-service")) << "run folder not laid out";
  PlayerRun p("service-e2e", built);
  test::writeFileBytes(p.work / "config" / "config_startup.json", R"({"values": {"show-mode": true}})");
  const std::string service = fmt::format("http://127.0.0.1:{}/", p.httpPort + 1);
  auto wdog = [&](const char* command) {
    const auto r = test::runTool({test::kCurl, "-s", "--max-time", "60", "-w", "\n%{http_code}", "-X", "POST", "-H",
                                  "Content-Type: application/json", "--data-binary",
                                  fmt::format(R"({{"command":"{}"}})", command), service + "wdog"},
                                 {}, 70000);
    return r.out;
  };

  pp::SpawnOptions options;
  options.workDir = p.run;
  const auto started = pp::spawn({(p.run / "corvane2-service").string()}, options);
  ASSERT_TRUE(started.ok());

  // Show mode: the service starts the player, without arguments.
  std::vector<pid_t> players;
  ASSERT_TRUE(waitUntil([&] { return !(players = p.otherPlayers({})).empty(); }, std::chrono::seconds(30)));
  ASSERT_EQ(players.size(), 1u);
  const pid_t first = players[0];
  EXPECT_EQ(PlayerRun::cmdline(first), Strings{(p.run / "corvane2").string()});
  ASSERT_TRUE(p.waitServing()) << p.newestLog();
  EXPECT_EQ(p.servicePids(), std::vector<pid_t>{started.pid}) << "the player found the service running";

  const auto info = test::runTool({test::kCurl, "-s", "--max-time", "10", service + "net/info"});
  EXPECT_EQ(info.out, fmt::format(R"({{"config":null,"corvane":["localhost:{0}","127.0.0.1:{0}"],)"
                                  R"("service":["localhost:{1}","127.0.0.1:{1}"]}})",
                                  p.httpPort, p.httpPort + 1));

  // Restart: the player closes cleanly, the new one comes with "-w 1000".
  EXPECT_EQ(wdog("corvane:restart"), "{\"response\":\"OK\"}\n200");
  EXPECT_TRUE(PlayerRun::processGone(first));
  EXPECT_TRUE(p.hasMarker());
  ASSERT_TRUE(waitUntil([&] { return !(players = p.otherPlayers({first})).empty(); }));
  ASSERT_EQ(players.size(), 1u);
  const pid_t second = players[0];
  EXPECT_EQ(PlayerRun::cmdline(second), (Strings{(p.run / "corvane2").string(), "-w", "1000"}));
  ASSERT_TRUE(p.waitServing()) << p.newestLog();

  // A start while it runs fails; stop ends it.
  EXPECT_EQ(wdog("corvane:start"), "\n500");
  EXPECT_EQ(wdog("corvane:stop"), "{\"response\":\"OK\"}\n200");
  EXPECT_TRUE(waitUntil([&] { return PlayerRun::processGone(second); }, std::chrono::seconds(60)));
  EXPECT_TRUE(p.otherPlayers({}).empty());

  ASSERT_EQ(::kill(started.pid, SIGTERM), 0);
  pp::ExitStatus st;
  ASSERT_TRUE(pp::waitExit(started.pid, st));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  // The player moved the service's log into logs/ as a copy and left it in place.
  const std::string log = readFileBytes(p.work / "corvane2-service.log");
  EXPECT_NE(log.find("wdog> Restart corvane..."), std::string::npos) << log;
  EXPECT_NE(log.find("- SIGTERM SENT"), std::string::npos) << log;
  EXPECT_NE(log.find("-------------------------[ END ]---"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvane
