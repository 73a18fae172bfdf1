// The TCP server's pool: capacity, arrival order, stop with clients of every
// kind, listen failures and their log lines.
// ctest-labels: threads
#include "network/eth/tcp_server.h"

#include "foundation/log_capture.h"
#include "support/net_tool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using corvane::eth::Socket;
using corvane::eth::TCPServer;

namespace {

// Reads one line, answers "served" and returns; records the order in which
// connections reached a worker (by the client's port).
struct LineHandler {
    std::mutex mutex; // guards started
    std::condition_variable changed;
    std::vector<int> started;

    void operator()(TCPServer::e_conn& c)
    {
        {
            std::lock_guard lock(mutex);
            started.push_back(ntohs(c.connection->peerAddress().sin_port));
        }
        changed.notify_all();
        char buf[256];
        std::string line;
        while (line.find('\n') == std::string::npos) {
            const int n = c.connection->receive(buf, sizeof buf);
            if (n <= 0)
                return;
            line.append(buf, static_cast<size_t>(n));
        }
        c.connection->sendLine("served " + line.substr(0, line.find('\n')));
    }
    bool waitStarted(size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= n; });
    }
};

int localPort(Socket& s)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ::getsockname(s.handle(), reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

std::string readReply(Socket& s)
{
    std::string got;
    char buf[256];
    for (int i = 0; i < 100 && got.find('\n') == std::string::npos; ++i) {
        const int n = s.receiveWithin(buf, sizeof buf, 10000);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(TCPServer, FullQueueClosesTheNextAndServesInOrder)
{
    LineHandler handler;
    TCPServer server;
    server.set([&](TCPServer::e_conn& c) { handler(c); }, 2);
    const int port = corvane::test::freePort();
    ASSERT_TRUE(server.start("127.0.0.1", port));

    std::vector<std::unique_ptr<Socket>> clients;
    const auto connect = [&] {
        auto s = std::make_unique<Socket>();
        EXPECT_TRUE(s->connect("127.0.0.1", port));
        clients.push_back(std::move(s));
        return clients.back().get();
    };
    // One at a time, so that the order the workers record is the order of
    // arrival and not the order two threads happen to wake in.
    connect();
    ASSERT_TRUE(handler.waitStarted(1));
    connect();
    ASSERT_TRUE(handler.waitStarted(2)); // both workers busy
    connect();
    connect();                      // two wait in the queue
    Socket* refused = connect();    // the queue is full: closed at once
    char c;
    EXPECT_LE(refused->receiveWithin(&c, 1, 10000), 0);

    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(clients[i]->sendAll("x\n", 2), 2);
        EXPECT_EQ(readReply(*clients[i]), "served x\r\n");
        if (i < 2) { // the freed worker takes the head of the queue
            ASSERT_TRUE(handler.waitStarted(3 + i));
        }
    }
    std::lock_guard lock(handler.mutex);
    std::vector<int> order;
    for (size_t i = 0; i < 4; ++i)
        order.push_back(localPort(*clients[i]));
    EXPECT_EQ(handler.started, order);
}

TEST(TCPServer, StopEndsActiveAndQueuedClients)
{
    corvane::LogCapture::setCapturing(true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LineHandler handler;
        TCPServer server;
        server.set([&](TCPServer::e_conn& c) { handler(c); }, 3, 2);
        const int port = corvane::test::freePort();
        ASSERT_TRUE(server.start("127.0.0.1", port));
        std::vector<std::unique_ptr<Socket>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<Socket>());
            ASSERT_TRUE(clients.back()->connect("127.0.0.1", port));
        }
        ASSERT_TRUE(handler.waitStarted(3));
        for (int i = 0; i < 4; ++i) { // two queued, the rest refused or in the backlog
            clients.push_back(std::make_unique<Socket>());
            ASSERT_TRUE(clients.back()->connect("127.0.0.1", port));
        }
        corvane::LogCapture::clear();
        server.stop(); // returns although every client stays idle
        const auto lines = corvane::LogCapture::lines();
        EXPECT_TRUE(contains(lines, "class corvane::eth::TCPServer Close listeners..."));
        EXPECT_TRUE(contains(lines, "class corvane::eth::TCPServer Active connections... 3"));
        EXPECT_TRUE(contains(lines, "class corvane::eth::TCPServer Destroy worker pool..."));
        for (auto& client : clients) {
            char c;
            EXPECT_LE(client->receiveWithin(&c, 1, 10000), 0); // every client sees the end
        }
        EXPECT_TRUE(server.listenAddresses().empty());
    }
    corvane::LogCapture::setCapturing(false);
}

TEST(TCPServer, ListenFailuresAndRestart)
{
    corvane::LogCapture::clear();
    corvane::LogCapture::setCapturing(true);
    TCPServer server;
    server.stop(); // never started: the three lines, nothing else
    server.set([](TCPServer::e_conn& c) { c.connection->sendLine("hallo"); });
    const int port = corvane::test::freePort();
    EXPECT_FALSE(server.start("127.0.0.1", 0));
    EXPECT_TRUE(server.start("127.0.0.1", port));
    EXPECT_FALSE(server.start("127.0.0.1", port));
    ASSERT_EQ(server.listenAddresses().size(), 1u);
    EXPECT_EQ(server.listenAddresses()[0], std::make_pair(std::string("127.0.0.1"), port));
    const auto lines = corvane::LogCapture::lines();
    EXPECT_TRUE(contains(lines, "class corvane::eth::TCPServer Active connections... 0"));
    EXPECT_TRUE(contains(lines, "class corvane::eth::TCPServer [ERROR] Cannot listen 127.0.0.1:0"));
    EXPECT_TRUE(contains(lines, "class corvane::eth::TCPServer [ERROR] Cannot listen 127.0.0.1:" + std::to_string(port)));

    // Stopped and set up again, it serves on the same port at once; a
    // handler that throws ends its connection and the worker goes on.
    server.stop();
    server.set([](TCPServer::e_conn& c) {
        if (c.connection->sendLine("again") > 0)
            throw std::runtime_error("handler bug");
    }, 1);
    ASSERT_TRUE(server.start("127.0.0.1", port));
    for (int i = 0; i < 2; ++i) {
        Socket client;
        ASSERT_TRUE(client.connect("127.0.0.1", port));
        EXPECT_EQ(readReply(client), "again\r\n");
    }
    EXPECT_TRUE(contains(corvane::LogCapture::lines(), "class corvane::eth::TCPServer [ERROR] Connection job failed: handler bug"));
    corvane::LogCapture::setCapturing(false);
}

TEST(TCPServer, AcceptRidesOutDescriptorExhaustion)
{
    TCPServer server;
    server.set([](TCPServer::e_conn& c) { c.connection->sendLine("hallo"); });
    const int port = corvane::test::freePort();
    ASSERT_TRUE(server.start("127.0.0.1", port));

    Socket client;
    ASSERT_TRUE(client.create(SOCK_STREAM)); // its descriptor exists before the limit drops
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree); // no new descriptor can be made
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int connected = ::connect(client.handle(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // accept meets EMFILE meanwhile
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);

    EXPECT_EQ(readReply(client), "hallo\r\n"); // served once descriptors are back
}

} // namespace
