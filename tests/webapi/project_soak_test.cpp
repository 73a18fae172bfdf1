// Eight clients edit the project of the real player at once for ten seconds
// while a timeline with a HAP movie plays: groups, tracks, cues, fields and
// compositions added and deleted, the movie moved between two tracks, and
// the tree read as JSON and as text in between. Every request must be
// answered as it would be alone, and the player must live on (a
// ThreadSanitizer build of the player ends at its first report).
// ctest-labels: e2e threads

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
#include "support/net_tool.h"
#include "support/pid_namespace.h"
#include "support/player_run.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::parsed;
using test::Player;
using test::PlayerRun;
using test::waitUntil;

// The number of client threads the script starts, each passed to it as an argument.
constexpr int kClients = 8;
constexpr double kSeconds = 10.0;

// argv: port, timeline uid, two track uids, media uid, clients, seconds.
// Prints {"counts": {"<request> <status>": n}, "errors": [...]}.
const char* kClientsScript = R"PY(
import http.client, json, sys, threading, time
port, tl, track_a, track_b, media = (int(a) for a in sys.argv[1:6])
clients, seconds = int(sys.argv[6]), float(sys.argv[7])
lock = threading.Lock()
counts, errors = {}, []

def request(method, target, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        c.request(method, "/" + target, body=None if body is None else json.dumps(body), headers=headers)
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()

def post(name, body):
    body["req"] = name
    status, data = request("POST", "project", body)
    with lock:
        key = "%s %d" % (name, status)
        counts[key] = counts.get(key, 0) + 1
    return status, data

def added(name, body):
    status, data = post(name, body)
    return json.loads(data)["_uid"] if status == 200 else 0

def add_delete(add, body, delete, key="src-uid"):
    uid = added(add, body)
    if uid:
        post(delete, {key: uid})

def read(target):
    status, _ = request("GET", target)
    with lock:
        key = "GET %s %d" % (target, status)
        counts[key] = counts.get(key, 0) + 1

def client(n):
    end = time.monotonic() + seconds
    i = n
    while time.monotonic() < end:
        try:
            k = i % 8
            if k == 0:
                add_delete("group.add", {"dest-uid": tl}, "group.delete")
            elif k == 1:
                group = added("group.add", {"dest-uid": tl})
                if group:
                    added("track.add", {"dest-uid": group})
                    post("group.delete", {"src-uid": group})
            elif k == 2:
                add_delete("cue.add", {"dest-uid": tl, "values": {"time-offset": 3600.0}}, "cue.delete")
            elif k == 3:
                add_delete("composition.add", {"type": "timeline" if i % 2 else "cuelist"}, "composition.delete")
            elif k == 4:
                post("media.move", {"src-uid": media, "dest-uid": track_b if i % 2 else track_a, "after-uid": -1})
            elif k == 5:
                add_delete("fields.add", {}, "fields.delete", "uid")
            elif k == 6:
                read("project?req=tree")
            else:
                read("project?req=plain")
                post("composition.show", {"src-uid": tl, "values": {"show": True}})
        except Exception as e:
            with lock:
                errors.append(repr(e))
        i += 1

threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps({"counts": counts, "errors": errors}))
)PY";

// Builds a playing timeline with a movie through the API, loads it with concurrent clients, then
// checks both the replies and that the player is still playing.
TEST(ProjectSoak, EightClientsEditWhileATimelinePlays)
{
    // Fails the test if the whole run takes more than 400 seconds.
    test::HangGuard guard("project soak e2e", std::chrono::seconds(400));
    const fs::path clip = test::twentySecondClip();
    ASSERT_FALSE(clip.empty()) << test::movieError();
    Player pl("project-soak");
    ASSERT_TRUE(pl.start()) << pl.p.newestLog();
    // The clip is copied into the player's work directory before media.add names it by that path.
    fs::create_directories(pl.p.work / "clips");
    fs::copy_file(clip, pl.p.work / "clips" / "clip.mov");

    const std::uint64_t tl = pl.add({{"req", "composition.add"}, {"type", "timeline"}});
    const std::uint64_t trackA = pl.add({{"req", "track.add"}, {"dest-uid", tl}});
    const std::uint64_t trackB = pl.add({{"req", "track.add"}, {"dest-uid", tl}});
    const std::uint64_t media =
        pl.add({{"req", "media.add"}, {"dest-uid", trackA}, {"path", (pl.p.work / "clips" / "clip.mov").string()}});
    // A uid of 0 means the add failed.
    ASSERT_TRUE(tl && trackA && trackB && media) << pl.p.newestLog();
    ASSERT_EQ(pl.act({{"req", "composition.play"}, {"src-uid", tl}}).status, 200);
    // Waits until the timeline's time has passed 0.2 s, so playback is under way before the load
    // begins.
    ASSERT_TRUE(waitUntil([&] { return nkx::jpath::getDouble(pl.comp(tl), "time", 0.0) > 0.2; },
                          std::chrono::seconds(60)));
    // The timeline's time before the clients start, compared after the run to show that playback
    // went on.
    const double before = nkx::jpath::getDouble(pl.comp(tl), "time", 0.0);

    // The arguments follow the order the script reads from sys.argv: port, timeline, the two
    // tracks, media, clients, seconds.
    const test::ToolResult r = test::runTool(
        {test::kPython, "-c", kClientsScript, std::to_string(pl.p.httpPort), std::to_string(tl), std::to_string(trackA),
         std::to_string(trackB), std::to_string(media), std::to_string(kClients), fmt::format("{}", kSeconds)},
        {}, 300000);
    // A nonzero exit means the script itself broke, for example on a reply that was not JSON where
    // a uid was read.
    ASSERT_EQ(r.code, 0) << r.err;
    const json result = parsed(r.out);
    EXPECT_TRUE(result["errors"].empty()) << result["errors"].dump();
    int total = 0;
    for (const auto& [key, n] : result["counts"].items()) {
        // Every request kind, GET included, must have been answered 200 every time; any other
        // status shows up as its own key.
        EXPECT_TRUE(key.ends_with(" 200")) << key << " x" << n.get<int>();
        total += n.get<int>();
    }
    // More than 32 requests in all, four per client, so the clients really ran.
    EXPECT_GT(total, kClients * 4) << result.dump();
    // The movie move and the JSON tree read must each have succeeded at least once, so those paths
    // were exercised under load.
    EXPECT_NE(result["counts"].value("media.move 200", 0), 0) << result.dump();
    EXPECT_NE(result["counts"].value("GET project?req=tree 200", 0), 0) << result.dump();

    EXPECT_FALSE(PlayerRun::processGone(pl.pid)) << "the player lives on";
    const json after = pl.comp(tl);
    EXPECT_EQ(nkx::jpath::getString(after, "status", ""), "play") << after.dump();
    // Over the ten-second run the timeline must have moved on by more than a second.
    EXPECT_GT(nkx::jpath::getDouble(after, "time", 0.0), before + 1.0) << "the timeline played on";
    EXPECT_TRUE(parsed(pl.p.get("project?req=tree").body).is_object());
    EXPECT_EQ(pl.p.get("project?req=plain").status, 200);
}

} // namespace
} // namespace corvane
