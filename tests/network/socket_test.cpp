// Sockets over loopback: binding, peers, waking blocked calls, lines.
// ctest-labels: threads
#include "network/eth/socket.h"

#include "support/net_tool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using corvane::eth::Socket;
using corvane::test::freePort;
using corvane::test::runTool;

namespace {

// Connects with socat (a real peer) and closes again: exit code 0 when the
// connection was accepted by the kernel.
int socatConnect(const std::string& host, int port)
{
    return runTool({"/usr/bin/socat", "-u", "OPEN:/dev/null", "TCP:" + host + ":" + std::to_string(port) + ",connect-timeout=5"}).code;
}

std::string readAll(Socket& s, size_t want)
{
    std::string got;
    char buf[4096];
    while (got.size() < want) {
        const int n = s.receive(buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(Socket, ListensOnOneLoopbackAddressEach)
{
    const int port = freePort("127.0.0.2");
    ASSERT_NE(port, 0);
    Socket a, b;
    ASSERT_TRUE(a.listen("127.0.0.2", port));
    ASSERT_TRUE(b.listen("127.0.0.3", port));
    EXPECT_EQ(a.hostText(), "127.0.0.2");
    EXPECT_EQ(a.hostPort(), port);
    EXPECT_EQ(socatConnect("127.0.0.2", port), 0);
    EXPECT_EQ(socatConnect("127.0.0.3", port), 0);
    EXPECT_NE(socatConnect("127.0.0.1", port), 0);

    // Every descriptor is close-on-exec.
    EXPECT_TRUE(::fcntl(a.handle(), F_GETFD) & FD_CLOEXEC);
    // A second live listener on the same address is refused.
    Socket again;
    EXPECT_FALSE(again.listen("127.0.0.2", port));
    EXPECT_EQ(again.handle(), -1);
}

TEST(Socket, RefusesBadAddresses)
{
    Socket s;
    EXPECT_FALSE(s.listen("127.0.0.1", 0));
    EXPECT_FALSE(s.listen("127.0.0.1", 70000));
    EXPECT_FALSE(s.listen("no-such-host.invalid", 8000));
    EXPECT_FALSE(s.listen("::1", freePort()));  // IPv6 only: no address
    EXPECT_FALSE(s.openUDP("127.0.0.1", 0));
    EXPECT_FALSE(s.isOpen());
}

TEST(Socket, CloseFromAnotherThreadWakesAccept)
{
    Socket listener;
    ASSERT_TRUE(listener.listen("127.0.0.1", freePort()));
    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listener.close();
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(accepted.get(), nullptr);
    EXPECT_FALSE(listener.isOpen());
    listener.close(); // twice: nothing happens
    EXPECT_EQ(listener.handle(), -1);
}

TEST(Socket, CloseFromAnotherThreadWakesReceiveLoop)
{
    Socket udp;
    const int port = freePort("127.0.0.1", true);
    ASSERT_TRUE(udp.openUDP("127.0.0.1", port));
    std::promise<std::string> first;
    auto loop = std::async(std::launch::async, [&] {
        bool once = false;
        return udp.receiveLoop([&](const std::byte* d, int n, const sockaddr_in& from) {
            if (!once) {
                once = true;
                first.set_value(std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)) + "@" +
                                inet_ntoa(from.sin_addr));
            }
        });
    });
    Socket sender;
    ASSERT_TRUE(sender.create(SOCK_DGRAM));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto got = first.get_future();
    // UDP may drop: send until the loop has seen one datagram (bounded).
    for (int i = 0; i < 50 && got.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
        ASSERT_EQ(sender.sendTo("ping", 4, to), 4);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(got.get(), "ping@127.0.0.1");

    udp.close();
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(loop.get());
}

TEST(Socket, SendLineSendsTheTextUnchanged)
{
    Socket listener;
    const int port = freePort();
    ASSERT_TRUE(listener.listen("127.0.0.1", port));
    Socket client;
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    auto server = listener.accept();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->localAddress().sin_port, htons(static_cast<uint16_t>(port)));
    EXPECT_EQ(server->peerAddress().sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    EXPECT_EQ(server->sendLine("%s%n %d 100%"), 14);
    EXPECT_EQ(readAll(client, 14), "%s%n %d 100%\r\n");

    // A text that does not fit the line buffer is refused whole.
    EXPECT_EQ(server->sendLine(std::string(Socket::kLineBufferSize - 1, 'x')), -1);
    EXPECT_EQ(server->sendLine(std::string(Socket::kLineBufferSize - 2, 'y')), static_cast<int>(Socket::kLineBufferSize));
    const std::string big = readAll(client, Socket::kLineBufferSize);
    EXPECT_EQ(big.size(), Socket::kLineBufferSize);
    EXPECT_EQ(big.substr(big.size() - 3), "y\r\n");

    // Sending to a peer that has gone fails instead of raising SIGPIPE.
    client.close();
    int r = 1;
    for (int i = 0; i < 100 && r > 0; ++i)
        r = server->sendLine("after close");
    EXPECT_LE(r, 0);
    server->close();
    EXPECT_EQ(server->sendLine("closed"), -1);
}

TEST(Socket, RebindsRightAfterServedConnections)
{
    const int port = freePort();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Socket listener;
        ASSERT_TRUE(listener.listen("127.0.0.1", port));
        for (int i = 0; i < 50; ++i) {
            Socket client;
            ASSERT_TRUE(client.connect("127.0.0.1", port));
            auto served = listener.accept();
            ASSERT_NE(served, nullptr);
            ASSERT_EQ(served->sendLine("hallo"), 7);
            served->close(); // the server side closes first: TIME_WAIT on our port
            EXPECT_EQ(readAll(client, 7), "hallo\r\n");
        }
    }
}

} // namespace

namespace {

TEST(Socket, ListenBacklogHoldsAHundredConnectingClients)
{
    // Nobody accepts: every client must still complete its handshake in
    // the listen queue instead of having its SYN dropped and retried.
    const int port = freePort();
    Socket listener;
    ASSERT_TRUE(listener.listen("127.0.0.1", port));
    tcp_info info{};
    socklen_t len = sizeof info;
    ASSERT_EQ(::getsockopt(listener.handle(), IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    EXPECT_GE(info.tcpi_sacked, 128u) << "the backlog a listener was given";

    // Non-blocking connects, so a dropped SYN shows as a client still
    // waiting at the deadline instead of a test that waits minutes.
    constexpr int kClients = 150;
    std::vector<pollfd> fds;
    for (int i = 0; i < kClients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
        fds.push_back({fd, POLLOUT, 0});
    }
    // A dropped SYN is first retried after a second; the bound is generous
    // for a loaded machine and still far below the retries' minutes.
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 1000 && connected < kClients && std::chrono::steady_clock::now() < deadline; ++round) {
        ::poll(fds.data(), fds.size(), 50);
        for (auto& p : fds) {
            if (p.fd >= 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
                int err = 0;
                socklen_t elen = sizeof err;
                ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &elen);
                connected += err == 0 ? 1 : 0;
                p.events = 0;
                p.revents = 0;
                p.fd = -p.fd - 1; // done: poll ignores negative descriptors
            }
        }
    }
    EXPECT_EQ(connected, kClients);
    len = sizeof info;
    ASSERT_EQ(::getsockopt(listener.handle(), IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    EXPECT_EQ(info.tcpi_unacked, static_cast<unsigned>(kClients)) << "connections waiting for accept";
    for (auto& p : fds)
        ::close(p.fd < 0 ? -p.fd - 1 : p.fd);
}

} // namespace
