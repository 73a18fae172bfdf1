// The "info" WebSocket with real clients (python3-websockets and raw
// sockets): pushes with sorted keys, events in the next push, every client
// served once per event, clients that vanish or stall free their worker,
// text that is not UTF-8 still goes out.
// ctest-labels: threads
#include "network/comm/client_info_handler_list.h"

#include "network/eth/socket.h"
#include "network/http/conn.h"
#include "network/http/server.h"
#include "support/net_tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using corvane::comm::ClientInfoHandlerList;
using corvane::eth::Socket;
using corvane::eth::http::Conn;
using corvane::eth::http::Server;
using corvane::test::kPython;
using corvane::test::runTool;

namespace {

// A websockets client: "read N" prints N frames; "until N" reads until a
// frame carries a task, then N more, at most 200 frames.
const char* kClient = R"PY(
import asyncio, sys, websockets
async def main():
    uri, mode, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    async with websockets.connect(uri, max_size=None) as ws:
        if mode == "read":
            for _ in range(n):
                print(await ws.recv(), flush=True)
        else:
            left = None
            for _ in range(200):
                m = await ws.recv()
                print(m, flush=True)
                if left is None and '"task"' in m:
                    left = n
                elif left is not None:
                    left -= 1
                if left == 0:
                    break
asyncio.run(main())
)PY";

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

class InfoChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = std::make_unique<ClientInfoHandlerList>(nullptr, "info-handler");
        server = std::make_unique<Server>(nullptr, "http-server");
        server->set("cor-server", "/nonexistent-root", [this](Conn& c) {
            if (c.path() != "info")
                return false;
            handled = list->handle(c) || handled;
            return handled.load();
        }, 8);
        port = corvane::test::freePort();
        ASSERT_TRUE(server->start("127.0.0.1", port));
    }
    void TearDown() override
    {
        server.reset(); // ends every channel first
        list.reset();
    }

    std::string uri() const { return "ws://127.0.0.1:" + std::to_string(port) + "/info"; }

    bool waitForClients(size_t n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (list->clientCount() == n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A raw client that sends the handshake and reads its 101 reply.
    std::unique_ptr<Socket> rawClient()
    {
        auto s = std::make_unique<Socket>();
        EXPECT_TRUE(s->connect("127.0.0.1", port));
        const std::string req = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        s->sendAll(req.data(), req.size());
        char buf[256];
        EXPECT_GT(s->receiveWithin(buf, sizeof buf, 5000), 0);
        return s;
    }

    std::unique_ptr<ClientInfoHandlerList> list;
    std::unique_ptr<Server> server;
    std::atomic<bool> handled{false};
    int port = 0;
};

TEST_F(InfoChannel, PushesCompactJsonWithSortedKeys)
{
    list->setStatusSource([] { return nlohmann::json{{"zeta", 1}, {"alpha", "a"}, {"mid", {{"y", 2}, {"x", 1}}}}; });
    const auto r = runTool({kPython, "-c", kClient, uri(), "read", "5"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto got = lines(r.out);
    ASSERT_EQ(got.size(), 5u);
    for (const auto& l : got)
        EXPECT_EQ(l, R"({"alpha":"a","mid":{"x":1,"y":2},"zeta":1})");
    EXPECT_TRUE(waitForClients(0));
}

TEST_F(InfoChannel, PushRateStaysAtTwentyPerSecond)
{
    // A client that reads as fast as it can still gets at most one push per
    // 50 ms: 10 pushes take at least 450 ms of the server's grid.
    std::atomic<int> calls{0};
    list->setStatusSource([&calls] { return nlohmann::json{{"n", ++calls}}; });
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = runTool({kPython, "-c", kClient, uri(), "read", "10"});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 10u);
    EXPECT_GE(ms, 450);
}

TEST_F(InfoChannel, TwoEventsOfOnePeriodArriveInOneFrameInOrder)
{
    // The status source runs at the start of a push, before the queue is
    // drained: events broadcast from it belong to that same push.
    std::atomic<int> calls{0};
    list->setStatusSource([this, &calls] {
        if (++calls == 3) {
            list->broadcast("first");
            list->broadcast("second");
        }
        return nlohmann::json{{"time", 1}};
    });
    const auto r = runTool({kPython, "-c", kClient, uri(), "until", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    size_t withTask = 0;
    for (const auto& l : lines(r.out)) {
        if (l.find("task") == std::string::npos) {
            EXPECT_EQ(l, R"({"time":1})");
            continue;
        }
        ++withTask;
        EXPECT_EQ(l, R"({"task":[{"task":"first","uid":""},{"task":"second","uid":""}],"time":1})");
    }
    EXPECT_EQ(withTask, 1u);
}

TEST_F(InfoChannel, EachClientGetsEveryEventOnce)
{
    auto a = std::async(std::launch::async, [this] { return runTool({kPython, "-c", kClient, uri(), "until", "5"}); });
    auto b = std::async(std::launch::async, [this] { return runTool({kPython, "-c", kClient, uri(), "until", "5"}); });
    ASSERT_TRUE(waitForClients(2));
    list->broadcast("project-loaded");
    for (auto* f : {&a, &b}) {
        const auto r = f->get();
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(count(r.out, R"([{"task":"project-loaded","uid":""}])"), 1u) << r.out;
        for (const auto& l : lines(r.out)) { // no status source: a push without events is null
            if (l.find("task") == std::string::npos) {
                EXPECT_EQ(l, "null");
            }
        }
    }
    // A client that connects later gets only later events.
    const auto late = runTool({kPython, "-c", kClient, uri(), "read", "3"});
    EXPECT_EQ(count(late.out, "project-loaded"), 0u);
}

TEST_F(InfoChannel, TextThatIsNotUtf8StillGoesOut)
{
    list->setStatusSource([] { return nlohmann::json{{"project-name", std::string("show\xFF.zpp")}}; });
    const auto r = runTool({kPython, "-c", kClient, uri(), "read", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.out, "{\"project-name\":\"show\xEF\xBF\xBD.zpp\"}"), 3u) << r.out;
}

TEST_F(InfoChannel, ClientThatVanishesFreesItsWorker)
{
    {
        auto s = rawClient();
        ASSERT_TRUE(waitForClients(1));
        s->close();
    }
    EXPECT_TRUE(waitForClients(0));
}

TEST_F(InfoChannel, ClientThatStopsReadingFreesItsWorker)
{
    list->setSendTimeoutMs(200);
    list->setStatusSource([] { return nlohmann::json{{"blob", std::string(1 << 20, 'x')}}; });
    auto s = rawClient(); // never reads again
    ASSERT_TRUE(waitForClients(1));
    EXPECT_TRUE(waitForClients(0));
}

TEST_F(InfoChannel, RequestWithoutKeyIsClosedWithoutFrame)
{
    Socket s;
    ASSERT_TRUE(s.connect("127.0.0.1", port));
    const std::string req = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    s.sendAll(req.data(), req.size());
    char buf[256];
    EXPECT_LE(s.receiveWithin(buf, sizeof buf, 5000), 0);
    EXPECT_FALSE(handled);
    EXPECT_EQ(list->clientCount(), 0u);
}

TEST_F(InfoChannel, BroadcastWithoutClientsIsHarmlessAndAnchorOutlivesTheList)
{
    EXPECT_TRUE(list->broadcast("nobody"));
    auto anchor = list->anchor();
    EXPECT_TRUE(anchor->broadcast("still there"));
    server.reset();
    list.reset();
    EXPECT_TRUE(anchor->broadcast("gone")); // does nothing, no crash
}

} // namespace
