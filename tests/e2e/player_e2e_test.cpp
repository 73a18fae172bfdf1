// The real player, started headless from a run folder with a home of its
// own: work folder, log, service start, second instance, SIGTERM.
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

// The optional delays building the PlayerRun until SetUp has checked that the run folder holds the
// player.
class PlayerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
    ASSERT_TRUE(fs::exists(built / "corvane2")) << "run folder not laid out";
    p.emplace("player-e2e", built);
    // A file is placed in the run folder's deploy folder. The first test expects the player to
    // have copied it into the work folder.
    test::writeFileBytes(p->run / "deploy" / "e2e-deployed.txt", "from deploy");
  }

  std::optional<PlayerRun> p;
};

TEST_F(PlayerE2E, StartsSecondInstanceEndsAndSigtermEndsCleanly) {
  test::HangGuard guard("player e2e", std::chrono::seconds(120));
  const pid_t player = p->start();
  ASSERT_GT(player, 0);

  // The loop runs: start-up processing happens after 30 turns with the GL thread up.
  ASSERT_TRUE(waitUntil([&] { return p->newestLog().find("[END  ] processStartup()") != std::string::npos; },
                        std::chrono::seconds(60)))
      << p->newestLog();
  // The header is read only after processStartup has ended, so the newest log already holds the
  // whole header and the project load line.
  const std::string log = p->newestLog();
  // Header lines end in CRLF, so the separator and the title are matched with \r\n.
  EXPECT_NE(log.find(" -----------------------------------------------------------------------\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Corvane\r\n"), std::string::npos);
  EXPECT_NE(log.find("Start          : "), std::string::npos);
  EXPECT_NE(log.find(fmt::format("Current Path   : {}", p->run.string())), std::string::npos);
  EXPECT_NE(log.find(fmt::format("Work Path      : {}", p->work.string())), std::string::npos);
  EXPECT_NE(log.find("Version        : "), std::string::npos);
  EXPECT_NE(log.find("Loading last project"), std::string::npos);

  // A fresh work folder must get all five config files, uid.bin and the logs folder on the first
  // start.
  for (const char* f : {"config_video.json", "config_audio.json", "config_startup.json", "config_comm.json",
                        "config_system.json"})
    EXPECT_TRUE(fs::exists(p->work / "config" / f)) << f;
  EXPECT_TRUE(fs::exists(p->work / "uid.bin"));
  EXPECT_TRUE(fs::is_directory(p->work / "logs"));
  EXPECT_EQ(readFileBytes(p->work / "e2e-deployed.txt"), "from deploy");
  // The player starts the service, so its pid shows up some time after start-up.
  ASSERT_TRUE(waitUntil([&] { return !p->servicePids().empty(); }));

  // A second player while the first keeps running: ten checks, then exit 0.
  const pid_t second = p->start();
  ASSERT_GT(second, 0);
  // The second instance must end by itself with code 0 while the first still runs, and it must not
  // start a second service.
  pp::ExitStatus st2;
  ASSERT_TRUE(pp::waitExit(second, st2));
  EXPECT_TRUE(st2.exited);
  EXPECT_EQ(st2.code, 0);
  EXPECT_EQ(p->servicePids().size(), 1u) << "the service is started once";
  EXPECT_FALSE(PlayerRun::processGone(player));

  // SIGTERM counts as a clean end: exit code 0, the marker is written, and last_project.json holds
  // an empty path.
  ASSERT_EQ(::kill(player, SIGTERM), 0);
  pp::ExitStatus st;
  ASSERT_TRUE(pp::waitExit(player, st));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(p->hasMarker());
  EXPECT_NE(readFileBytes(p->work / "last_project.json").find("\"path\": \"\""), std::string::npos)
      << readFileBytes(p->work / "last_project.json");
  const std::string end = p->newestLog();
  EXPECT_NE(end.find("-------------------------[ END ]  ----"), std::string::npos);

  // The services outlive the player, so each one is sent SIGTERM and waited for, and no process is
  // left behind.
  for (int pid : p->servicePids()) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([pid] { return PlayerRun::processGone(pid); }));
  }
}


// The web API's empty restart: the old player ends with 0 and a new one,
// started with "-w 5000 -fresh", serves on the same port.
TEST_F(PlayerE2E, WebRestartComesBackFresh) {
  test::HangGuard guard("player restart e2e", std::chrono::seconds(180));
  const pid_t player = p->start();
  ASSERT_GT(player, 0);
  ASSERT_TRUE(p->waitServing()) << p->newestLog();
  // A restart asked for before create() ends is overwritten by its running flag.
  ASSERT_TRUE(waitUntil([&] { return p->newestLog().find("[END  ] processStartup()") != std::string::npos; },
                        std::chrono::seconds(60)));

  // The empty restart must be accepted with HTTP 200 before the old player exits.
  ASSERT_EQ(p->post("cmd", R"({"req": "restart-corvane", "empty": true})").status, 200);
  pp::ExitStatus st;
  ASSERT_TRUE(pp::waitExit(player, st));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(p->hasMarker());

  const fs::path program = p->run / "corvane2";
  std::vector<pid_t> next;
  // The new player is any player process other than the old pid, and exactly one must appear.
  ASSERT_TRUE(waitUntil([&] { return !(next = p->otherPlayers({player})).empty(); }));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0], player);
  // Its command line must be the program path followed by -w 5000 -fresh.
  EXPECT_EQ(PlayerRun::cmdline(next[0]), (std::vector<std::string>{program.string(), "-w", "5000", "-fresh"}));
  ASSERT_TRUE(p->waitServing());

  // The new player gets 60 s to end after SIGTERM, and the services are then ended as in the first
  // test.
  ASSERT_EQ(::kill(next[0], SIGTERM), 0);
  EXPECT_TRUE(waitUntil([&] { return PlayerRun::processGone(next[0]); }, std::chrono::seconds(60)));
  for (int pid : p->servicePids()) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([pid] { return PlayerRun::processGone(pid); }));
  }
}

}  // namespace
}  // namespace corvane
