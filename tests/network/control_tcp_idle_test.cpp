// The TCP command server against many idle show controllers and against a
// flooding one, over real sockets on 127.0.0.1: a new client is answered
// while fifty others sit idle (and they are still served afterwards), and a
// hello flood leaves the log file small.
// ctest-labels: threads
// ctest-libs: -Wl,--start-group corvane_platform corvane_foundation corvane_network corvane_engine corvane_project corvane_media corvane_render corvane_webapi -Wl,--end-group

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/tcp_cmd_server.h"
#include "foundation/nkx/log.h"
#include "network/control_fixture.h"
#include "network/eth/socket.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAnswerBoundMs = 8000; // the goal is 1 s: see the benchmark

long elapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct TcpIdle : ::testing::Test {
  void SetUp() override {
    port = test::freePort();
    ASSERT_TRUE(ce.setComm({{"tcp-listen", fmt::format("127.0.0.1:{}", port)}}));
    server = ce.comm->addChild<comm::TCPCmdServer>("tcp-cmd-server");
    ASSERT_TRUE(server->start());
  }

  std::unique_ptr<eth::Socket> client() {
    auto s = std::make_unique<eth::Socket>();
    EXPECT_TRUE(s->connect("127.0.0.1", port));
    return s;
  }

  // Sends hello and reads the reply; milliseconds until "hallo", -1 when
  // it does not come within the bound.
  static long helloMs(eth::Socket& s) {
    const auto start = Clock::now();
    if (s.sendAll("hello\r", 6) != 6) return -1;
    std::string got;
    char buf[64];
    while (got.find("\r\n") == std::string::npos && elapsedMs(start) < kAnswerBoundMs) {
      const int n = s.receiveWithin(buf, sizeof buf, kAnswerBoundMs);
      if (n <= 0) return -1;
      got.append(buf, static_cast<size_t>(n));
    }
    return got == "hallo\r\n" ? elapsedMs(start) : -1;
  }

  test::ControlEngine ce;
  int port = 0;
  comm::TCPCmdServer* server = nullptr;
};

TEST_F(TcpIdle, FiftyIdleControllersStarveNoNewClient) {
  test::HangGuard guard("tcp idle clients", std::chrono::seconds(120));
  std::vector<std::unique_ptr<eth::Socket>> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(client());
  // Half of them have begun a line and stopped.
  for (size_t i = 0; i < idle.size(); i += 2) idle[i]->sendAll("get:st", 6);

  auto fresh = client();
  const long ms = helloMs(*fresh);
  EXPECT_GE(ms, 0) << "no hallo within " << kAnswerBoundMs << " ms";
  std::printf("new client's hello with 50 idle clients: %ld ms\n", ms);

  // Controllers that keep their connection for hours are not dropped for
  // being idle: every one of them is still answered.
  int answered = 0;
  for (size_t i = 0; i < idle.size(); ++i) {
    if (i % 2 == 0) idle[i]->sendAll("\r", 1);  // ends the begun line (no reply)
    answered += helloMs(*idle[i]) >= 0 ? 1 : 0;
  }
  EXPECT_EQ(answered, 50);
}

TEST_F(TcpIdle, AHelloFloodLeavesTheLogSmall) {
  test::HangGuard guard("tcp hello flood", std::chrono::seconds(120));
  const std::filesystem::path file = ce.box.root / "flood.log";
  nkx::log::open(file, {});
  constexpr int kLines = 20000;
  std::string flood;
  for (int i = 0; i < kLines; ++i) flood += "hello\r";
  auto s = client();
  ASSERT_EQ(s->sendAll(flood.data(), flood.size()), static_cast<int>(flood.size()));
  // Every hello is answered.
  size_t replies = 0;
  std::string got;
  char buf[65536];
  const auto start = Clock::now();
  while (replies < kLines && elapsedMs(start) < 60000) {
    const int n = s->receiveWithin(buf, sizeof buf, 10000);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    for (size_t p; (p = got.find("hallo\r\n")) != std::string::npos; got.erase(0, p + 7)) ++replies;
  }
  EXPECT_EQ(replies, static_cast<size_t>(kLines));
  s.reset();
  nkx::log::close();
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  std::printf("log after %d hello lines: %ju bytes\n", kLines, static_cast<uintmax_t>(size));
  EXPECT_LT(size, 16u * 1024) << "one line per command would be about " << kLines * 40 << " bytes";
}

TEST_F(TcpIdle, ReadCommandsStillServesAConnectionOfItsOwn) {
  // Without the reception (a connection handed over directly) the handler
  // reads and runs lines until a command or the peer ends it.
  test::HangGuard guard("tcp direct connection");
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  comm::TCPCmdServer::e_conn conn;
  conn.connection = std::make_unique<eth::Socket>();
  ASSERT_TRUE(conn.connection->attach(fds[0], SOCK_STREAM));
  eth::Socket peer;
  ASSERT_TRUE(peer.attach(fds[1], SOCK_STREAM));
  std::thread handler([&] { server->readCommands(conn); });
  peer.sendAll("hel", 3);
  peer.sendAll("lo\rexit\rhello\r", 13);
  std::string got;
  char buf[64];
  for (int i = 0; i < 100 && got.find("\r\n") == std::string::npos; ++i) {
    const int n = peer.receiveWithin(buf, sizeof buf, 10000);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  handler.join();  // "exit" ended it; the last line was not run
  conn.connection.reset();
  for (int i = 0; i < 100; ++i) {
    const int n = peer.receiveWithin(buf, sizeof buf, 10000);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "hallo\r\n");
}

}  // namespace
}  // namespace corvane
