// The web server against clients that try to starve or bloat it, over real
// sockets on 127.0.0.1: hundreds of heads sent a byte at a time, idle
// "info" channels, large bodies and announced frames, a hundred clients at
// once. Each case times what a genuine client gets while the others are
// connected; the tight goals are the benchmark's.
// ctest-labels: threads
#include "network/comm/client_info_handler_list.h"
#include "network/eth/socket.h"
#include "network/http/conn.h"
#include "network/http/server.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using corvane::comm::ClientInfoHandlerList;
using corvane::eth::Socket;
using corvane::eth::http::Conn;
using corvane::eth::http::Server;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerHeap = true;
#else
constexpr bool kSanitizerHeap = false;
#endif

// Generous: a loaded 2-core machine under a sanitizer; the goal is 1 s.
constexpr int kAnswerBoundMs = 8000;

long elapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string hostHeader(int port)
{
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// Sends one request and reads until the server closes; the whole reply.
std::string roundTrip(int port, const std::string& request, int timeoutMs = kAnswerBoundMs)
{
    Socket s;
    if (!s.connect("127.0.0.1", port))
        return {};
    s.sendAll(request.data(), request.size());
    std::string got;
    char buf[4096];
    const auto start = Clock::now();
    for (int i = 0; i < 10000 && elapsedMs(start) < timeoutMs; ++i) {
        const int n = s.receiveWithin(buf, sizeof buf, timeoutMs);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Milliseconds until a genuine GET is answered 200; -1 when it is not
// within the bound.
long genuineAnswerMs(int port)
{
    const auto start = Clock::now();
    const std::string reply = roundTrip(port, "GET /cmd?req=info HTTP/1.1\r\n" + hostHeader(port) + "\r\n");
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0)
        return -1;
    return elapsedMs(start);
}

// Resident memory of this process in bytes.
size_t residentBytes()
{
    std::ifstream in("/proc/self/statm");
    size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

std::string handshake(int port, const std::string& path)
{
    return "GET /" + path + " HTTP/1.1\r\n" + hostHeader(port) +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

class HostileClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = std::make_unique<ClientInfoHandlerList>(nullptr, "info-handler");
        server = std::make_unique<Server>(nullptr, "http-server");
        // The player's pool: 30 workers.
        server->set("cor-server", "/nonexistent-root", [this](Conn& c) {
            return c.path() == "info" && list->handle(c);
        });
        server->on("GET", "cmd", [](Conn& c) { return c.reply(200, "{}", "application/json"); });
        server->on("POST", "cmd", [](Conn& c) { return c.reply(200, std::to_string(c.getBody().size()), "text/plain"); });
        // A route that takes large bodies, and one that takes a while.
        server->on("POST", "big", [](Conn& c) { return c.reply(200, std::to_string(c.getBody().size()), "text/plain"); },
                   16u * 1024 * 1024);
        server->on("GET", "slow", [](Conn& c) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return c.reply(200, "slow", "text/plain");
        });
        port = corvane::test::freePort();
        ASSERT_TRUE(server->start("127.0.0.1", port));
    }
    void TearDown() override
    {
        server.reset();
        list.reset();
    }

    std::vector<std::unique_ptr<Socket>> connectMany(size_t n)
    {
        std::vector<std::unique_ptr<Socket>> out;
        for (size_t i = 0; i < n; ++i) {
            auto s = std::make_unique<Socket>();
            if (!s->connect("127.0.0.1", port))
                break;
            out.push_back(std::move(s));
        }
        return out;
    }

    std::unique_ptr<ClientInfoHandlerList> list;
    std::unique_ptr<Server> server;
    int port = 0;
};

TEST_F(HostileClients, HeadsSentAByteAtATimeHoldNoWorker)
{
    // 200 clients, each sending its head one byte at a time while a genuine
    // client asks for the status three times.
    auto slow = connectMany(200);
    ASSERT_EQ(slow.size(), 200u);
    const std::string head = "GET /cmd?req=info HTTP/1.1\r\n" + hostHeader(port) + "X-Slow: " + std::string(200, 's');
    std::atomic<bool> done{false};
    std::atomic<int> bytesSent{0}; // bytes of the head every slow client has sent
    std::thread drip([&] {
        for (size_t pos = 0; pos < head.size() && !done; ++pos) {
            for (auto& s : slow)
                s->sendAll(&head[pos], 1);
            bytesSent.fetch_add(1);
            for (int i = 0; i < 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Every slow head has begun before the genuine client asks.
    ASSERT_TRUE(corvane::test::waitUntil([&] { return bytesSent.load() >= 3; }));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const long ms = genuineAnswerMs(port);
        EXPECT_GE(ms, 0) << "no answer within " << kAnswerBoundMs << " ms";
        std::printf("genuine answer with 200 slow heads: %ld ms\n", ms);
    }
    done = true;
    drip.join();
}

TEST_F(HostileClients, AHeadMustArriveWithinOneTotalDeadline)
{
    auto limits = server->limits();
    limits.readTimeoutMs = 400;
    server->setLimits(limits);
    // A byte every 50 ms keeps the line busy but the head never ends.
    Socket s;
    ASSERT_TRUE(s.connect("127.0.0.1", port));
    const auto start = Clock::now();
    std::string got;
    char buf[256];
    for (int i = 0; i < 200 && got.empty() && elapsedMs(start) < kAnswerBoundMs; ++i) {
        s.sendAll("a", 1);
        const int n = s.receiveWithin(buf, sizeof buf, 50);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        if (n == 0)
            break;
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 408 ", 0), 0u) << got;
    EXPECT_LT(elapsedMs(start), 4000);
}

TEST_F(HostileClients, IdleInfoChannelsLeaveWorkersForRequests)
{
    // 30 idle info clients, as many as the pool has workers: those past the
    // channel cap are answered 503, and requests are still served.
    auto channels = connectMany(30);
    ASSERT_EQ(channels.size(), 30u);
    const std::string hs = handshake(port, "info");
    int upgraded = 0, refused = 0;
    char buf[512];
    for (auto& c : channels) {
        c->sendAll(hs.data(), hs.size());
        const int n = c->receiveWithin(buf, sizeof buf, kAnswerBoundMs);
        const std::string got = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
        if (got.rfind("HTTP/1.1 101 ", 0) == 0)
            ++upgraded;
        else if (got.rfind("HTTP/1.1 503 ", 0) == 0)
            ++refused;
    }
    EXPECT_EQ(upgraded, static_cast<int>(server->channelLimit()));
    EXPECT_EQ(upgraded + refused, 30);
    for (int i = 0; i < 3; ++i) {
        const long ms = genuineAnswerMs(port);
        EXPECT_GE(ms, 0) << "no answer within " << kAnswerBoundMs << " ms";
        std::printf("genuine answer with %d idle channels: %ld ms\n", upgraded, ms);
    }
    // A channel that ends frees its place for the next one.
    channels.front().reset();
    bool again = false;
    for (int i = 0; i < 100 && !again; ++i) {
        again = roundTrip(port, hs, 1000).rfind("HTTP/1.1 101 ", 0) == 0;
        if (!again)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(again);
}

TEST_F(HostileClients, LargeBodiesAndFramesGiveTheirMemoryBack)
{
    // The large route takes 15 MB; cmd, with the default limit of a JSON
    // route, refuses them.
    const std::string body(15u * 1024 * 1024, 'b');
    const auto post = [&](const std::string& path) {
        return "POST /" + path + " HTTP/1.1\r\n" + hostHeader(port) +
               "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    };
    ::malloc_trim(0);
    const size_t before = residentBytes();

    // Sequential 15 MB bodies: the large route takes them, cmd refuses them
    // before reading.
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        Socket s;
        ASSERT_TRUE(s.connect("127.0.0.1", port));
        const std::string h = post(i % 2 ? "cmd" : "big");
        s.sendAll(h.data(), h.size());
        s.sendAll(body.data(), body.size());
        std::string got;
        char buf[512];
        for (int k = 0; k < 100; ++k) {
            const int n = s.receiveWithin(buf, sizeof buf, 20000);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got.rfind(i % 2 ? "HTTP/1.1 413 " : "HTTP/1.1 200 ", 0), 0u) << got.substr(0, 80);
    }

    // Info clients (as many as may be open) that announce a 16 MB frame and
    // send nothing more.
    auto channels = connectMany(20);
    const std::string hs = handshake(port, "info");
    const std::string frame("\x81\xFF\x00\x00\x00\x00\x01\x00\x00\x00" "abcd", 14);
    int closedTooBig = 0;
    for (auto& c : channels) {
        c->sendAll(hs.data(), hs.size());
        c->sendAll(frame.data(), frame.size());
    }
    for (auto& c : channels) {
        std::string got;
        char buf[512];
        for (int k = 0; k < 400 && got.find("\x88\x02\x03\xF1") == std::string::npos; ++k) {
            const int n = c->receiveWithin(buf, sizeof buf, kAnswerBoundMs);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        closedTooBig += got.find("\x88\x02\x03\xF1") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(closedTooBig, 20) << "each announced frame is refused with close code 1009";
    channels.clear();

    const size_t after = residentBytes();
    std::printf("resident before %zu MB, after %zu MB\n", before >> 20, after >> 20);
    // AddressSanitizer's allocator keeps freed memory in quarantine: there
    // the figure says nothing about ours.
    if (!kSanitizerHeap) {
        EXPECT_LT(after, before + 50u * 1024 * 1024);
    }
}

TEST_F(HostileClients, AHundredClientsAtOnceAreAllServed)
{
    // More than workers and queue together, on a route that takes a while:
    // the listen backlog and the waiting room hold the rest; none is dropped.
    constexpr int kClients = 100;
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            if (roundTrip(port, "GET /slow HTTP/1.1\r\n" + hostHeader(port) + "\r\n", 30000).rfind("HTTP/1.1 200 ", 0) == 0)
                ++served;
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(served.load(), kClients);
}

} // namespace
