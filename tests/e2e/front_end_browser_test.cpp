// The stand-in front end in html/ driven in Debian's headless Chromium
// (through playwright-core, tests/browser/) against the real player on
// loopback: the page follows the info and perf channels, drives a timeline
// through the project route, and with the file browser route adds a HAP
// movie to a timeline and plays it. Each run leaves a screenshot in <build>/screenshots/.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/hang_guard.h"
#include "support/movie_fixtures.h"
#include "support/net_tool.h"
#include "support/pid_namespace.h"
#include "support/player_run.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::PlayerRun;

constexpr const char* kNode = "/usr/bin/node";
constexpr const char* kChromium = "/usr/bin/chromium";

const fs::path kScript = fs::path(CORVANE_SOURCE_DIR) / "tests" / "browser" / "frontend.mjs";

// Why the browser cannot be driven here; "" when it can.
std::string browserMissing()
{
    if (!test::haveTool(kChromium))
        return "Debian's chromium is not installed (tools/install-deps installs it)";
    if (!test::haveTool(kNode))
        return "Node.js is not installed (tools/install-deps installs it)";
    if (!fs::exists(kScript.parent_path() / "node_modules" / "playwright-core" / "package.json"))
        return "playwright-core is not installed in tests/browser (tools/install-deps runs npm ci there)";
    return "";
}

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = browserMissing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        p.emplace("front-end", fs::path(CORVANE_BINARY_DIR) / "run");
        ASSERT_GT(p->start(), 0);
        ASSERT_TRUE(p->waitServing()) << p->newestLog();
        // The player serves before its start-up processing makes the
        // project (30 main-loop turns after the GL thread is ready, each
        // waiting for a frame: seconds on a slow build). A timeline the page
        // adds before then is refused (400), or goes with the old project.
        ASSERT_TRUE(p->waitStartedUp()) << p->newestLog();
    }

    // Runs a scenario of frontend.mjs against the player's page; the
    // screenshot goes to <build>/screenshots/front-end-<scenario>.png.
    test::ToolResult drive(const std::string& scenario, const std::vector<std::string>& extra = {})
    {
        const fs::path shots = fs::path(CORVANE_BINARY_DIR) / "screenshots";
        fs::create_directories(shots);
        std::vector<std::string> argv = {kNode, kScript.string(), fmt::format("http://127.0.0.1:{}/", p->httpPort),
                                         scenario, (shots / fmt::format("front-end-{}.png", scenario)).string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::runTool(argv, {}, 240000);
    }

    // Whether the route answers something other than 404 on this player.
    bool serves(const std::string& target) const { return p->get(target).status != 404; }

    std::optional<PlayerRun> p;
};

TEST_F(FrontEnd, LoadsAndFollowsTheInfoAndPerfChannels)
{
    test::HangGuard guard("front end status", std::chrono::seconds(300));
    const test::ToolResult r = drive("status");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ok: player time advances"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok: perf graph drawn"), std::string::npos) << r.out;
    // The page says which routes this player lacks, and only those.
    EXPECT_EQ(r.out.find("does not serve the project route") != std::string::npos, !serves("project?req=plain"))
        << r.out;
    EXPECT_EQ(r.out.find("does not serve the file browser route") != std::string::npos,
              !serves("op/filesys?path=$%5Bhome%5D"))
        << r.out;
}

TEST_F(FrontEnd, DrivesATimelineFromItsRow)
{
    test::HangGuard guard("front end transport", std::chrono::seconds(300));
    if (!serves("project?req=plain"))
        GTEST_SKIP() << "this player does not serve the project route yet";
    const test::ToolResult r = drive("transport");
    EXPECT_EQ(r.code, 0) << r.out << r.err << p->newestLog();
    EXPECT_NE(r.out.find("ok: stopped"), std::string::npos) << r.out;
}

TEST_F(FrontEnd, AddsAHapMovieToATimelineAndPlaysIt)
{
    test::HangGuard guard("front end play", std::chrono::seconds(300));
    if (!serves("project?req=plain"))
        GTEST_SKIP() << "this player does not serve the project route yet";
    if (!serves("op/filesys?path=$%5Bhome%5D"))
        GTEST_SKIP() << "this player does not serve the file browser route yet";
    const fs::path movie = test::makeMovie(
        "front_end_hap.mov",
        {"-f", "lavfi", "-i", "testsrc=size=128x72:rate=25", "-t", "20", "-c:v", "hap", "-format", "hap"});
    ASSERT_FALSE(movie.empty()) << test::movieError();
    const fs::path videos = p->home / "Videos";
    fs::create_directories(videos);
    fs::copy_file(movie, videos / "front-end-clip.mov");

    const test::ToolResult r = drive("play", {"front-end-clip.mov"});
    EXPECT_EQ(r.code, 0) << r.out << r.err << p->newestLog();
    EXPECT_NE(r.out.find("ok: timeline time advances"), std::string::npos) << r.out;
}

} // namespace
} // namespace corvane
