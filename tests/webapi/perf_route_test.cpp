// The "perf" WebSocket channel and the plain perf routes, with
// python3-websockets and curl on 127.0.0.1: every counter's graph grouped
// by first appearance, the nine graph keys, the send period, frames from
// the client ignored, null without counters, and channels that end free
// their workers.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/perf.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "webapi/perf_message.h"

namespace corvane {
namespace {

using test::ApiEngine;

// Receives n text frames (after sending two of its own when asked) and
// prints each as "<monotonic seconds> <text>".
const char* kPerfClient = R"PY(
import asyncio, sys, time, websockets
async def main(uri, n, talk):
    async with websockets.connect(uri, max_size=None) as ws:
        if talk:
            await ws.send("hello")
            await ws.send(b"\x00\x01\x02")
            await ws.ping()
        for i in range(n):
            m = await asyncio.wait_for(ws.recv(), 10)
            print("%.6f %s" % (time.monotonic(), m), flush=True)
asyncio.run(main(sys.argv[1], int(sys.argv[2]), sys.argv[3] == "talk"))
)PY";

// Opens and closes a channel count times in turn, each after its first frame.
const char* kOpenClose = R"PY(
import asyncio, sys, websockets
async def main(uri, count):
    for i in range(count):
        async with websockets.connect(uri) as ws:
            await asyncio.wait_for(ws.recv(), 10)
    print("done", flush=True)
asyncio.run(main(sys.argv[1], int(sys.argv[2])))
)PY";

// One frame as the client printed it: t is the client's monotonic clock in seconds at receipt, and
// message is the frame's text parsed as JSON.
struct Frame {
    double t = 0;
    json message;
};

// Runs kPerfClient against this engine's /perf route and splits its stdout on newlines, so a last
// line without a newline still counts. On each line, the text before the first space becomes t and
// the rest is parsed into message. For example, "12.500000 null" gives t = 12.5 and a null
// message. A failing tool is only recorded, so the test still parses whatever output came back.
std::vector<Frame> receive(const ApiEngine& api, int n, bool talk)
{
    const test::ToolResult r = test::runTool({test::kPython, "-c", kPerfClient,
                                              fmt::format("ws://127.0.0.1:{}/perf", api.port), std::to_string(n),
                                              talk ? "talk" : "quiet"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<Frame> frames;
    size_t begin = 0;
    while (begin < r.out.size()) {
        size_t end = r.out.find('\n', begin);
        if (end == std::string::npos)
            end = r.out.size();
        const std::string line = r.out.substr(begin, end - begin);
        const size_t blank = line.find(' ');
        Frame f;
        f.t = std::stod(line.substr(0, blank));
        EXPECT_TRUE(nkx::jpath::parse(line.substr(blank + 1), f.message)) << line;
        frames.push_back(std::move(f));
        begin = end + 1;
    }
    return frames;
}

TEST(PerfRoute, GroupsInFirstAppearanceOrder)
{
    ApiEngine api;
    ASSERT_TRUE(api.e.startPerf());
    struct Counter {
        const char* name;
        const char* group;
        const char* profile;
    };
    // The groups first appear in the order media, global, other. The expected sections must keep
    // that order and the order the counters were added within each group, even though "global"
    // also gets its own member.
    const Counter counters[] = {
        {"media::a", "media", "fdiff"}, {"main::gl", "global", "fps"}, {"main::memory", "global", "sys::ram"},
        {"media::b", "media", "fdiff"}, {"other::x", "other", "none"},
    };
    std::vector<Perf*> made;
    for (const Counter& c : counters) {
        made.push_back(api.e.addPerf(c.name, c.group, std::string("nice ") + c.name, "about it", "ms", c.profile));
        ASSERT_NE(made.back(), nullptr);
    }
    // made[1] is "main::gl" in group "global". Ten values give its graph data, and it is the graph
    // expected under the message's "global" key.
    for (int i = 0; i < 10; ++i)
        made[1]->addValue(60.0 + i);
    ASSERT_TRUE(api.start());

    // "talk" makes the client send a text frame, a binary frame and a ping before reading. All six
    // frames must still equal the same message, so the client's frames change nothing.
    const std::vector<Frame> frames = receive(api, 6, true);
    ASSERT_EQ(frames.size(), 6u);
    // The expected graphs are built with Perf::toGraphJson on the same counters. The comparison
    // therefore checks grouping and order, not the graph format.
    const auto graph = [&](size_t i) { return Perf::toGraphJson(made[i]); };
    // "global" is made[1], the first counter of the global group, not made[2]. MessageBuilder's
    // two-global case shows the same rule.
    const json expected = {
        {"global", graph(1)},
        {"sections",
         {{{"title", "media"}, {"graphs", {graph(0), graph(3)}}},
          {{"title", "global"}, {"graphs", {graph(1), graph(2)}}},
          {{"title", "other"}, {"graphs", {graph(4)}}}}},
    };
    for (const Frame& f : frames)
        EXPECT_EQ(f.message, expected);

    const json& g = frames[0].message["global"];
    std::vector<std::string> keys;
    // The nine keys are listed alphabetically, the order in which items() walks them here.
    for (const auto& [k, v] : g.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"colors", "header", "highlight", "ranges", "subheader", "suffix", "type",
                                              "uid", "values"}));
    // Each graph carries kSamples - kWindow values.
    EXPECT_EQ(g["values"].size(), Perf::kSamples - Perf::kWindow);

    // One message per period: the mean gap between frames.
    const double mean = (frames.back().t - frames.front().t) / static_cast<double>(frames.size() - 1);
    // Six frames span five gaps, so frames at 0.0 s and 0.5 s give a mean of 0.1 s. The bounds of
    // 60 to 250 ms allow for scheduling slack around the send period.
    EXPECT_GE(mean, 0.060);
    EXPECT_LE(mean, 0.250);
}

// Perf is running but no counters are added, so every frame's message is JSON null, the same as
// perfMessage({}).
TEST(PerfRoute, NullWithoutCounters)
{
    ApiEngine api;
    ASSERT_TRUE(api.e.startPerf());
    ASSERT_TRUE(api.start());
    for (const Frame& f : receive(api, 2, false))
        EXPECT_TRUE(f.message.is_null()) << f.message;
}

TEST(PerfRoute, MessageBuilder)
{
    using webapi::perfMessage;
    // perfMessage takes (group, graph) pairs. An empty list gives null.
    EXPECT_TRUE(perfMessage({}).is_null());
    // Groups become sections in the order they first appear, and a repeated group appends to its
    // section: "a" gets 1 and then 3.
    EXPECT_EQ(perfMessage({{"a", 1}, {"b", 2}, {"a", 3}}),
              json({{"sections", {{{"title", "a"}, {"graphs", {1, 3}}}, {{"title", "b"}, {"graphs", {2}}}}}}))
        << "no global group, no global member";
    // With two "global" entries, the first one becomes the "global" member.
    EXPECT_EQ(perfMessage({{"global", 7}, {"global", 8}})["global"], 7);
}

TEST(PerfRoute, EndedChannelsFreeTheirWorkers)
{
    // The guard bounds the whole test, including the 40 opens and closes and the wait for the log
    // lines.
    test::HangGuard guard("perf channels", std::chrono::seconds(120));
    ApiEngine api;
    ASSERT_TRUE(api.e.startPerf());
    // One counter, so that every channel has a frame to send and kOpenClose's first recv returns.
    api.e.addPerf("main::gl", "global", "Main", "", "fps", "fps");
    ASSERT_TRUE(api.start());

    const test::ToolResult r =
        test::runTool({test::kPython, "-c", kOpenClose, fmt::format("ws://127.0.0.1:{}/perf", api.port), "40"}, {},
                      60000);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    // Each channel ends with its client, its reader joined.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto lines = api.box.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return l.find("[END  ] comm_perf_WS(") != std::string::npos;
               }) == 40;
    }));
    // After the 40 channels have ended, a plain request with a three-second curl limit must still
    // get 200.
    const test::ApiReply info = api.request("GET", "cmd?req=info", {}, false, {"--max-time", "3"});
    EXPECT_EQ(info.status, 200);
}

} // namespace
} // namespace corvane
