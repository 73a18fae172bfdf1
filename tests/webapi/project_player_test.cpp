// The project route against the real player, started headless from a copy
// of the run folder with a home of its own and driven with curl on its
// loopback port: a timeline's transport as its clock runs on the GL
// thread, a cue list of HAP movies stepped with cue.next and cue.prev, and
// uids outside the project.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/nkx/jpath.h"
#include "project_player.h"
#include "support/hang_guard.h"
#include "support/movie_fixtures.h"
#include "support/pid_namespace.h"
#include "support/player_run.h"
#include "support/scratch_dir.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::parsed;
using test::Player;
using test::PlayerRun;
using test::waitUntil;

// Returns -1 when the status has no time, so a missing value never satisfies the waits for a time
// above 0.3 or equal to 0.
double timeOf(const json& status)
{
    return nkx::jpath::getDouble(status, "time", -1.0);
}

// Returns an empty string when the status has no status field, so an absent composition matches no
// state.
std::string stateOf(const json& status)
{
    return nkx::jpath::getString(status, "status", "");
}

TEST(ProjectPlayer, TimelineTransport)
{
    test::HangGuard guard("project transport e2e", std::chrono::seconds(180));
    Player pl("project-transport");
    // The start-up project, opened in show mode, which plays by itself.
    test::writeFileBytes(pl.p.work / "config" / "config_startup.json",
                         R"({"values": {"project": "$[documents]/show.zpp", "show-mode": true}})");
    ASSERT_TRUE(pl.start()) << pl.p.newestLog();
    const std::uint64_t tl = pl.add({{"req", "composition.add"}, {"type", "timeline"}});
    ASSERT_NE(tl, 0u);
    // extra is taken by value, so each call adds req and src-uid to its own copy of the body.
    const auto transport = [&](const char* action, json extra = json::object()) {
        extra["req"] = fmt::format("composition.{}", action);
        extra["src-uid"] = tl;
        return pl.act(extra).status;
    };

    ASSERT_EQ(transport("play"), 200);
    EXPECT_TRUE(waitUntil([&] {
        const json c = pl.comp(tl);
        return stateOf(c) == "play" && timeOf(c) > 0.3;
    })) << pl.comp(tl).dump();

    ASSERT_EQ(transport("pause"), 200);
    ASSERT_TRUE(waitUntil([&] { return stateOf(pl.comp(tl)) == "pause"; }));
    // The player's own clock must run on by 0.5 s while the paused composition's time stays
    // exactly equal to this frozen value.
    const double frozen = timeOf(pl.comp(tl));
    ASSERT_TRUE(pl.clockRuns(0.5));
    EXPECT_EQ(timeOf(pl.comp(tl)), frozen) << "a paused clock stands";

    ASSERT_EQ(transport("play"), 200);
    // The seek is made while the timeline plays. A time past 30.3 shows both that it jumped and
    // that the clock kept running. The log gives the time with four decimals.
    ASSERT_EQ(transport("set-time", {{"time", 30.0}}), 200);
    EXPECT_TRUE(waitUntil([&] { return timeOf(pl.comp(tl)) > 30.3; })) << "the seek jumps and the clock plays on";
    EXPECT_EQ(stateOf(pl.comp(tl)), "play");
    EXPECT_NE(pl.p.newestLog().find(fmt::format("COMP> set time uid={} time=30.0000", tl)), std::string::npos);

    ASSERT_EQ(transport("stop"), 200);
    EXPECT_TRUE(waitUntil([&] {
        const json c = pl.comp(tl);
        return stateOf(c) == "stop" && timeOf(c) == 0.0;
    })) << pl.comp(tl).dump();

    EXPECT_EQ(pl.act({{"req", "composition.play"}, {"src-uid", 987654321}}).status, 404);
    // Both an unknown uid and 0 answer 404.
    EXPECT_EQ(pl.act({{"req", "composition.stop"}, {"src-uid", 0}}).status, 404);

    // Loading the start-up project runs the start-up processing: the
    // project opens in show mode and its first composition plays.
    ASSERT_EQ(pl.act({{"req", "project.save"}, {"path", "$[documents]/show.zpp"}}).status, 200);
    ASSERT_EQ(pl.act({{"req", "project.new"}}).status, 200);
    const fs::path show = pl.p.home.path() / "Documents" / "show.zpp";
    const PlayerRun::e_reply loaded = pl.act({{"req", "project.load"}, {"path", show.string()}});
    ASSERT_EQ(loaded.status, 200);
    EXPECT_EQ(parsed(loaded.body), parsed(test::readFileBytes(show)));
    EXPECT_TRUE(waitUntil([&] { return stateOf(pl.comp(tl)) == "play"; })) << pl.p.newestLog();
    EXPECT_NE(pl.p.newestLog().find(fmt::format("Project path = [{}]", show.string())), std::string::npos);
}

TEST(ProjectPlayer, CueListNavigationAndForeignUids)
{
    test::HangGuard guard("project cue list e2e", std::chrono::seconds(240));
    const fs::path clip = test::twentySecondClip();
    ASSERT_FALSE(clip.empty()) << test::movieError();
    Player pl("project-cuelist");
    ASSERT_TRUE(pl.start()) << pl.p.newestLog();
    fs::create_directories(pl.p.work / "clips");
    const fs::path local = pl.p.work / "clips" / "clip.mov";
    fs::copy_file(clip, local);

    const std::uint64_t list = pl.add({{"req", "composition.add"}, {"type", "cuelist"}});
    ASSERT_NE(list, 0u);
    std::uint64_t items[3] = {};
    for (auto& item : items) {
        // after-uid -1 appends each item, so the list keeps the order items[0], items[1],
        // items[2].
        item = pl.add({{"req", "media.add"}, {"dest-uid", list}, {"path", local.string()}, {"after-uid", -1}});
        ASSERT_NE(item, 0u) << pl.p.newestLog();
    }
    const auto cue = [&](const char* action) {
        return pl.act({{"req", fmt::format("cue.{}", action)}, {"comp-uid", list}}).status;
    };
    // Waits until the given item alone reports is_playing. A missing entry counts as not playing.
    const auto onlyPlaying = [&](std::uint64_t item) {
        return waitUntil([&] {
            const json media = pl.info()["media"];
            for (const std::uint64_t i : items)
                if (nkx::jpath::getBool(media, fmt::format("{}.is_playing", i), false) != (i == item))
                    return false;
            return true;
        });
    };

    EXPECT_EQ(cue("next"), 404) << "no item plays yet";
    ASSERT_EQ(pl.act({{"req", "media.play"}, {"src-uid", items[0]}}).status, 200);
    ASSERT_TRUE(onlyPlaying(items[0])) << pl.info().dump();
    EXPECT_EQ(stateOf(pl.comp(list)), "play");

    ASSERT_EQ(cue("next"), 200);
    EXPECT_TRUE(onlyPlaying(items[1])) << pl.info().dump();
    ASSERT_EQ(cue("prev"), 200);
    EXPECT_TRUE(onlyPlaying(items[0])) << pl.info().dump();
    // prev at the first item still answers 200. clockRuns gives the player time to act before the
    // check that items[0] still plays alone.
    ASSERT_EQ(cue("prev"), 200) << "the first item has none before it";
    ASSERT_TRUE(pl.clockRuns(0.3));
    EXPECT_TRUE(onlyPlaying(items[0]));

    ASSERT_EQ(pl.act({{"req", "media.play"}, {"src-uid", items[2]}}).status, 200);
    ASSERT_TRUE(onlyPlaying(items[2])) << pl.info().dump();
    // next at the last item answers 200 but changes nothing, as the check after the clock wait
    // shows.
    ASSERT_EQ(cue("next"), 200) << "the last item of a list without loop has no next";
    ASSERT_TRUE(pl.clockRuns(0.3));
    EXPECT_TRUE(onlyPlaying(items[2]));

    // A deleted item is in the trash, out of the project's reach.
    ASSERT_EQ(pl.act({{"req", "media.delete"}, {"src-uid", items[1]}}).status, 200);
    EXPECT_EQ(pl.act({{"req", "media.delete"}, {"src-uid", items[1]}}).status, 501);
    EXPECT_EQ(pl.act({{"req", "media.move"}, {"src-uid", items[1]}, {"dest-uid", list}}).status, 404);
    EXPECT_EQ(pl.act({{"req", "media.play"}, {"src-uid", items[1]}}).status, 501);
    EXPECT_EQ(pl.p.get("project?req=tree").status, 200) << "the player still answers";
    EXPECT_TRUE(onlyPlaying(items[2]));
}

} // namespace
} // namespace corvane
