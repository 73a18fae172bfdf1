// The Engine's communication start: the "comm" children, the listeners of
// the "url" setting, "last.json", the pre-handler, stop_comm and notify,
// with curl and python3-websockets on 127.0.0.1.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "network/comm/client_info_handler_list.h"
#include "network/eth/instance.h"
#include "network/http/http_listeners.h"
#include "network/http/server.h"
#include "support/engine_sandbox.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

using test::EngineSandbox;
using test::kCurl;
using test::kPython;
using test::runTool;
using Listeners = std::vector<std::pair<std::string, int>>;

// Names are collected in child order, so tests can compare the exact order in which children were
// added.
std::vector<std::string> childNames(const Obj& obj)
{
    std::vector<std::string> names;
    for (const auto& c : obj.children())
        names.push_back(c->name());
    return names;
}

// An Engine with its "comm" group and the given "url" setting.
struct CommEngine {
    // The "comm" group must exist before start_comm, which fails without it (see
    // WithoutCommGroup). The url is set through the comm configuration, and its success is checked
    // here.
    explicit CommEngine(const std::string& url) : e("engine", box.work, box.documents)
    {
        e.addChild<Group>("comm");
        EXPECT_TRUE(getConfig(&e)->getComm()->setValues({{"url", url}}));
    }
    // The Engine's destructor changes the tree without the render lock, so
    // the server's workers are ended before it runs.
    ~CommEngine()
    {
        // findByPath returns null when start_comm never built the server, so stop is called only
        // if it exists.
        if (eth::http::Server* s = server())
            s->stop();
    }
    eth::http::Server* server() const { return e.findByPath<eth::http::Server>("comm.http-server"); }

    // The sandbox is declared before the Engine, so it is built first and destroyed last. The
    // Engine's constructor reads box.work and box.documents.
    EngineSandbox box;
    Engine e;
};

// Only the HTTP status code is returned as text; the body goes to /dev/null. The 10 s cap makes a
// hung server fail the test instead of blocking it. Extra arguments go before the URL.
std::string curlGet(const std::string& url, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return runTool(argv).out;
}

TEST(CommStart, UrlTable)
{
    const int p1 = test::freePort();
    const int p2 = test::freePort();
    struct Case {
        const char* name;
        std::string url;
        Listeners listeners;
        std::string ui;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"loopback address", fmt::format("127.0.0.1:{}", p1), {{"localhost", p1}}, fmt::format("http://localhost:{}", p1),
         {fmt::format("Cannot listen 127.0.0.1:{}", p1), fmt::format("HTTP Cannot serve on (127.0.0.1:{})", p1)}},
        {"localhost twice fails once", fmt::format("localhost:{}", p1), {{"localhost", p1}},
         fmt::format("http://localhost:{}", p1), {fmt::format("HTTP Cannot serve on (localhost:{})", p1)}},
        {"two lines with an empty one between", fmt::format("localhost:{}\n\nlocalhost:{}\n", p1, p2),
         {{"localhost", p1}, {"localhost", p2}}, fmt::format("http://localhost:{}", p1), {}},
        {"empty: the fallback", "", {}, "http://localhost:80", {"start(localhost,80)"}},
        {"empty lines: the fallback", "\n\n", {}, "http://localhost:80", {"start(localhost,80)"}},
    };
    for (const Case& c : cases) {
        CommEngine ce(c.url);
        // ASSERT stops the loop on a failed start before server() is dereferenced below.
        ASSERT_TRUE(ce.e.start_comm()) << c.name;
        EXPECT_EQ(ce.e.uiAddress, c.ui) << c.name;
        Listeners got = ce.server()->listenAddresses();
        // find_first_not_of returns npos both for "" and for a string of only newlines, which
        // picks out exactly the two fallback cases.
        if (c.url.find_first_not_of('\n') == std::string::npos) {
            // Port 80 listens only with privileges; either way it is the only try.
            EXPECT_LE(got.size(), 1u) << c.name;
            // Cleared so the comparison with the empty expected list holds whether or not binding
            // port 80 succeeded.
            got.clear();
        }
        EXPECT_EQ(got, c.listeners) << c.name;
        for (const std::string& l : c.logged)
            EXPECT_TRUE(ce.box.logged(l)) << c.name << ": " << l;
        // last.json gets the UI address under "ui"/"url" in every case, including the fallback.
        json last;
        ASSERT_TRUE(nkx::jpath::loadFile(last, ce.box.work / "last.json")) << c.name;
        EXPECT_EQ(last, json({{"ui", {{"url", c.ui}}}})) << c.name;
    }
}

// HttpListeners::open is driven directly, without an Engine. It returns the UI address and takes
// the fallback port as its last argument.
TEST(CommStart, FallbackListensWhenNothingElseDoes)
{
    EngineSandbox box;
    eth::Instance instance(nullptr, "eth-instance");
    instance.init();
    eth::http::Server server(nullptr, "http-server");
    server.set("cor-server", "./html/", nullptr, 2);
    const int fallback = test::freePort();
    // "\n\n" has no usable line, so only the fallback port listens, and the UI address names it.
    EXPECT_EQ(HttpListeners::open(server, instance, "\n\n", nullptr, fallback),
              fmt::format("http://localhost:{}", fallback));
    EXPECT_EQ(server.listenAddresses(), (Listeners{{"localhost", fallback}}));

    // A line without a port keeps port 0 in the UI address; the fallback
    // still listens.
    eth::http::Server second(nullptr, "http-server");
    second.set("cor-server", "./html/", nullptr, 2);
    const int fallback2 = test::freePort();
    // "localhost" has no port, so the UI address carries port 0. The listener list shows only the
    // fallback, not a port-0 bind.
    EXPECT_EQ(HttpListeners::open(second, instance, "localhost", nullptr, fallback2), "http://localhost:0");
    EXPECT_EQ(second.listenAddresses(), (Listeners{{"localhost", fallback2}}));
}

TEST(CommStart, ChildrenServingAndLastJson)
{
    const int port = test::freePort();
    CommEngine ce(fmt::format("localhost:{}", port));
    // The existing file has other keys. Only "ui"/"url" may be replaced; "keep" and "ui"/"other"
    // must survive.
    EngineSandbox::writeFile(ce.box.work / "last.json", R"({"keep": [1, 2], "ui": {"url": "old", "other": true}})");
    // The server serves the run folder's html directory at "/".
    EngineSandbox::writeFile(ce.box.run / "html" / "index.html", "<h1>player</h1>");
    ASSERT_TRUE(ce.e.start_comm());

    const Obj* comm = ce.e.findByPath("comm");
    // This is the exact order in which start_comm adds the comm children.
    EXPECT_EQ(childNames(*comm), (std::vector<std::string>{"eth-instance", "http-server", "info-handler", "tcp-cmd-server",
                                        "osc-listener", "comm-broadcaster-timer"}));
    EXPECT_NE(ce.e.findByPath<eth::Instance>("comm.eth-instance"), nullptr);
    EXPECT_NE(ce.e.findByPath<comm::ClientInfoHandlerList>("comm.info-handler"), nullptr);
    EXPECT_EQ(ce.server()->serverName(), "cor-server");

    json last;
    ASSERT_TRUE(nkx::jpath::loadFile(last, ce.box.work / "last.json"));
    EXPECT_EQ(last, json::parse(fmt::format(R"({{"keep": [1, 2], "ui": {{"url": "http://localhost:{}", "other": true}}}})", port)));

    const std::string base = fmt::format("http://127.0.0.1:{}/", port);
    const auto page = runTool({kCurl, "-s", "--max-time", "10", base});
    EXPECT_EQ(page.out, "<h1>player</h1>");
    // Routes that are not built are not there; nor is an unknown channel.
    for (const char* path : {"data", "target", "op/filesys", "nothing"})
        EXPECT_EQ(curlGet(base + path), "404") << path;
    EXPECT_EQ(curlGet(base + "project"), "400") << "the project route answers; this Engine has no project";

    EXPECT_TRUE(ce.e.stop_comm());
    EXPECT_TRUE(ce.box.logged("stop_comm()"));
    // The web server keeps serving after stop_comm.
    EXPECT_EQ(runTool({kCurl, "-s", "--max-time", "10", base}).out, "<h1>player</h1>");
}

TEST(CommStart, WithoutCommGroup)
{
    EngineSandbox box;
    Engine e("engine", box.work, box.documents);
    EXPECT_FALSE(e.start_comm());
    EXPECT_TRUE(box.logged("[ERROR] start_comm()> no comm"));
    EXPECT_FALSE(e.stop_comm());
    EXPECT_TRUE(box.logged("[ERROR] stop_comm()> No comm"));
    EXPECT_TRUE(e.notify("engine-ready", 0)); // nobody to tell, still true
    EXPECT_TRUE(e.uiAddress.empty());
    // No last.json is written, because start_comm failed before opening any listener.
    EXPECT_FALSE(std::filesystem::exists(box.work / "last.json"));
}

// Reads pushes until `n` events have arrived (at most 100 frames).
const char* kInfoClient = R"PY(
import asyncio, json, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1]) as ws:
        print("open", flush=True)
        tasks = []
        for _ in range(100):
            m = json.loads(await ws.recv())
            if isinstance(m, dict):
                tasks += [t["task"] for t in m.get("task", [])]
            if len(tasks) >= int(sys.argv[2]):
                break
        print(",".join(tasks), flush=True)
asyncio.run(main())
)PY";

TEST(CommStart, NotifyReachesInfoClientsAtOnceAndAfterADelay)
{
    const int port = test::freePort();
    CommEngine ce(fmt::format("localhost:{}", port));
    ASSERT_TRUE(ce.e.start_comm());
    auto* list = ce.e.findByPath<comm::ClientInfoHandlerList>("comm.info-handler");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(ce.e.notify("lost", 0)); // nobody connected: lost

    test::ToolProcess client;
    // The client waits until 2 task events arrive, then prints them comma-joined in arrival order.
    ASSERT_TRUE(client.start({kPython, "-c", kInfoClient, fmt::format("ws://127.0.0.1:{}/info", port), "2"}));
    ASSERT_TRUE(client.waitFor("open"));
    // The client printing "open" does not mean the handler list has counted the connection yet, so
    // the test polls up to 1000 × 5 ms = 5 s.
    for (int i = 0; i < 1000 && list->clientCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(list->clientCount(), 1u);
    EXPECT_TRUE(ce.e.notify("engine-ready", 0));
    // The delay of 20 sends this event after "engine-ready", so the expected line lists the two in
    // that order.
    EXPECT_TRUE(ce.e.notify("project-loaded", 20));
    EXPECT_TRUE(client.waitFor("engine-ready,project-loaded\n"));
    client.stop();
}

TEST(CommStart, InfoWithoutHandlerIsRoutedLikeAnyPath)
{
    const int port = test::freePort();
    CommEngine ce(fmt::format("localhost:{}", port));
    ASSERT_TRUE(ce.e.start_comm());
    Obj* comm = ce.e.findByPath("comm");
    std::unique_ptr<Obj> gone;
    {
        // Children are changed only under the render lock, because web workers look them up from
        // their own threads.
        std::lock_guard lock(ce.e.renderLock);
        // takeChild hands over ownership. "gone" keeps the handler alive until the test ends.
        gone = comm->takeChild(ce.e.findByPath("comm.info-handler"));
    }
    ASSERT_NE(gone, nullptr);
    const std::string url = fmt::format("http://127.0.0.1:{}/info", port);
    // Without the handler, even a complete WebSocket upgrade request to /info gets 404.
    EXPECT_EQ(curlGet(url, {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade", "-H", "Sec-WebSocket-Version: 13",
                            "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="}),
              "404");
    // Once an "info" file exists in html, /info is served like any static file.
    EngineSandbox::writeFile(ce.box.run / "html" / "info", "static info");
    EXPECT_EQ(runTool({kCurl, "-s", "--max-time", "10", url}).out, "static info");
}

} // namespace
} // namespace corvane
