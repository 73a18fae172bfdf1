// The close and restart actions against the real player: started headless
// from a copy of the run folder with a home of its own, driven with curl on
// its loopback port.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "platform/process/spawn.h"
#include "support/hang_guard.h"
#include "support/pid_namespace.h"
#include "support/player_run.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::process;
using test::PlayerRun;
using test::waitUntil;
using json = nlohmann::json;

TEST(CmdPlayer, CloseEndsThePlayerCleanly)
{
    test::HangGuard guard("close e2e", std::chrono::seconds(120));
    PlayerRun p("cmd-close", fs::path(CORVANE_BINARY_DIR) / "run");
    const pid_t pid = p.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(p.waitServing()) << p.newestLog();
    // The web server answers while create() still runs; a close before its
    // end would be overwritten by the running flag that create() sets last.
    ASSERT_TRUE(waitUntil([&] { return p.newestLog().find("[END  ] processStartup()") != std::string::npos; },
                          std::chrono::seconds(60)));

    const PlayerRun::e_reply info = p.get("cmd?req=info");
    EXPECT_EQ(info.status, 200);
    json status;
    EXPECT_TRUE(nkx::jpath::parse(info.body, status)) << info.body;

    ASSERT_EQ(p.post("cmd", R"({"req": "close-corvane"})").status, 200);
    pp::ExitStatus st;
    ASSERT_TRUE(pp::waitExit(pid, st));
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    EXPECT_TRUE(p.hasMarker());
    EXPECT_TRUE(fs::exists(p.work / "last_project.json"));
    EXPECT_NE(p.newestLog().find("-------------------------[ END ]  ----"), std::string::npos);
    EXPECT_EQ(p.newestLog().find("PENDING RESTART"), std::string::npos);
    EXPECT_TRUE(p.otherPlayers({}).empty()) << "no restart";
}

TEST(CmdPlayer, RestartWithTheProjectComesBackWithIt)
{
    test::HangGuard guard("restart e2e", std::chrono::seconds(180));
    PlayerRun p("cmd-restart", fs::path(CORVANE_BINARY_DIR) / "run");
    const pid_t first = p.start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(p.waitServing()) << p.newestLog();
    ASSERT_TRUE(waitUntil([&] { return p.newestLog().find("[END  ] processStartup()") != std::string::npos; },
                          std::chrono::seconds(60)));

    ASSERT_EQ(p.post("cmd", R"({"req": "restart-corvane"})").status, 200);
    pp::ExitStatus st;
    ASSERT_TRUE(pp::waitExit(first, st));
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    const fs::path temp = p.work / "temp_001.zpp";
    EXPECT_TRUE(fs::exists(temp));

    std::vector<pid_t> next;
    ASSERT_TRUE(waitUntil([&] { return !(next = p.otherPlayers({first})).empty(); })) << p.allLogs();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(PlayerRun::cmdline(next[0]),
              (std::vector<std::string>{(p.run / "corvane2").string(), "-w", "5000", "-f", temp.string()}));

    // After its wait the new player serves on the same port with the project.
    ASSERT_TRUE(p.waitServing()) << p.allLogs();
    const std::string loaded = fmt::format("Project path = [{}]", temp.string());
    ASSERT_TRUE(waitUntil([&] { return p.allLogs().find(loaded) != std::string::npos; }, std::chrono::seconds(60)))
        << p.allLogs();
    ASSERT_TRUE(waitUntil([&] {
        const std::string all = p.allLogs();
        const size_t at = all.find(loaded);
        return at != std::string::npos && all.find("[END  ] processStartup()", at) != std::string::npos;
    }, std::chrono::seconds(60)));

    EXPECT_EQ(p.post("cmd", R"({"req": "close-corvane"})").status, 200);
    EXPECT_TRUE(waitUntil([&] { return PlayerRun::processGone(next[0]); }, std::chrono::seconds(60)));
    json last;
    ASSERT_TRUE(nkx::jpath::loadFile(last, p.work / "last_project.json"));
    EXPECT_EQ(nkx::jpath::getString(last, "project.path", ""), temp.string()) << last.dump();
}

} // namespace
} // namespace corvane
