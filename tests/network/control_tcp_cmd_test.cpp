// The TCP command protocol with socat as the client on 127.0.0.1: replies,
// line rules, compositions of a real project, and many clients at once
// while a render thread ticks the project.
// ctest-labels: threads
// ctest-libs: -Wl,--start-group corvane_platform corvane_foundation corvane_network corvane_engine corvane_project corvane_media corvane_render corvane_webapi -Wl,--end-group

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/tcp_cmd_server.h"
#include "foundation/nkx/jpath.h"
#include "network/control_fixture.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/timeline.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

using project::Composition;
using project::Cue;
using project::CueList;
using project::Timeline;

// The fixed path is checked in SetUp, and every test in this file skips when it is absent, because
// session() drives each connection through this tool.
constexpr const char* kSocat = "/usr/bin/socat";

// Each test gets a fresh engine listening on one free loopback port and holding three compositions
// whose states are known, so the expected replies below can be worked out from SetUp alone.
struct TcpFixture : ::testing::Test {
  void SetUp() override {
    if (!test::haveTool(kSocat)) GTEST_SKIP() << "socat is missing";
    port = test::freePort();
    ASSERT_TRUE(ce.setComm({{"tcp-listen", fmt::format("127.0.0.1:{}", port)}}));

    // A paused timeline at 12.5 s whose last passed marker is cue3.
    paused = ce.project->addChild<Timeline>("show1");
    // With markers at 0, 5, 10 and 20 s and the time at 12.5 s, the last passed marker is the
    // third one. That gives the 3 in the status reply 2,12.5000,750,3,0, where 750 is 12.5 × 60.
    for (auto [name, at] : {std::pair{"cue1", 0.0}, {"cue2", 5.0}, {"cue3", 10.0}, {"cue4", 20.0}})
      nkx::jpath::set(paused->addChild<Cue>(name)->values(), "time-offset", at);
    paused->time = 12.5;
    paused->state = Composition::kPaused;

    // A playing cue list whose second item has played 4 s of 30 s.
    list = ce.project->addChild<CueList>("list1");
    // This first item is given no play_time or duration, which is why a status row pointing at it
    // reads 0.0000,0 and ends in 0.
    list->addChild<test::ControlMedia>("item1");
    auto* second = list->addChild<test::ControlMedia>("item2");
    // The second item is marked as the current one, so the list's status starts as item 2: 4 s
    // gives 4.0000 and 4 × 60 = 240, with duration 30.
    second->cueState = 1;
    nkx::jpath::set(second->values(), "play_time", 4.0);
    nkx::jpath::set(second->values(), "duration", 30.0);
    list->state = Composition::kPlaying;

    // A stopped timeline for the commands that move it; its second marker
    // pauses.
    moving = ce.project->addChild<Timeline>("show2");
    // show2 starts stopped at its first marker: set:cuetime 3 reports cue 1 (3 ≥ 1.0), and 7.25
    // reports cue 2 (7.25 ≥ 6.5), with 435 = 7.25 × 60.
    nkx::jpath::set(moving->addChild<Cue>("cue1")->values(), "time-offset", 1.0);
    Cue* second2 = moving->addChild<Cue>("cue2");
    nkx::jpath::set(second2->values(), "time-offset", 6.5);
    nkx::jpath::set(second2->values(), "action.type", "pause");

    // The server is added only after the listen setting is in place; the start must succeed before
    // any test connects.
    server = ce.comm->addChild<comm::TCPCmdServer>("tcp-cmd-server");
    ASSERT_TRUE(server->start());
    ASSERT_EQ(server->listenAddresses().size(), 1u);
  }

  // One connection: sends input, then ends its sending side; everything the
  // server sent until it closed.
  std::string session(const std::string& input) {
    // socat copies stdin to the connection and the connection to stdout. After stdin ends, -t 5
    // bounds how long it waits for the server, so a row expecting "" passes only when the server
    // writes nothing before closing.
    test::ToolResult r = test::runTool({kSocat, "-t", "5", "-", fmt::format("TCP:127.0.0.1:{}", port)}, input);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  // The project tree persists across every session() of one test, so volumes, times and states set
  // in one row are seen by later rows.
  test::ControlEngine ce;
  int port = 0;
  Timeline* paused = nullptr;
  CueList* list = nullptr;
  Timeline* moving = nullptr;
  comm::TCPCmdServer* server = nullptr;
};

TEST_F(TcpFixture, RepliesOneConnectionPerRow) {
  test::HangGuard guard("tcp rows");
  struct Case {
    const char* name;
    std::string input;
    std::string reply;
  };
  // Only CR ends a line: a lone LF never does, an LF after CR is harmless, and control and high
  // bytes are dropped. Trailing comma pieces after hello are ignored, and the cap is 4096 bytes
  // before the CR, so "hello," plus 4090 zeros runs and 4091 zeros is dropped.
  const Case cases[] = {
      {"hello with CR", "hello\r", "hallo\r\n"},
      {"hello with CR LF", "hello\r\n", "hallo\r\n"},
      {"hello with LF only", "hello\n", ""},
      {"other bytes dropped", "he\x01l\xffl\to\r", "hallo\r\n"},
      {"version", "get:ver\r", fmt::format("Corvane,{}\r\n", ce.engine.versionText)},
      {"exit closes before the next line", "exit\rhello\r", ""},
      {"quit closes", "quit\rhello\r", ""},
      {"unknown composition", "play,nosuch\rget:status,nosuch\rget:vol,nosuch\r", ""},
      {"unknown command", "jump,show1\r", ""},
      {"status of a paused timeline", "get:status,show1\r", "2,12.5000,750,3,0\r\n"},
      {"status of a cue list", "get:status,list1\r", "1,4.0000,240,2,30\r\n"},
      {"volume 150", "set:vol,show1,150\rget:vol,show1\r", "100\r\n"},
      {"volume -3", "set:vol,show1,-3\rget:vol,show1\r", "0\r\n"},
      {"volume empty", "set:vol,show1,50\rset:vol,show1\rget:vol,show1\r", "0\r\n"},
      {"volume nan ignored", "set:vol,show1,50\rset:vol,show1,nan\rget:vol,show1\r", "50\r\n"},
      {"volume inf ignored", "set:vol,show1,40\rset:vol,show1,1e999\rget:vol,show1\r", "40\r\n"},
      {"cuetime", "set:cuetime,show2,7.25\rget:status,show2\r", "0,7.2500,435,2,0\r\n"},
      {"cuetime nan ignored", "set:cuetime,show2,3\rset:cuetime,show2,nan\rget:status,show2\r",
       "0,3.0000,180,1,0\r\n"},
      {"quoted piece", "get:status,\"show1\"\r", "2,12.5000,750,3,0\r\n"},
      {"command at exactly the line cap", "hello," + std::string(4096 - 6, '0') + "\r", "hallo\r\n"},
      {"same command one byte over the cap", "hello," + std::string(4096 - 5, '0') + "\r", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(session(c.input), c.reply) << c.name;
  // Unknown compositions produce no reply, but the raw line still reaches the log.
  EXPECT_TRUE(ce.box.logged("tcp cmd [play,nosuch]"));
  EXPECT_TRUE(ce.box.logged("TCP> cuetime (7.25)"));
  // 1e999 parses as infinity and is ignored, so the volume stays at the 40 set just before it; -1
  // would show the key missing.
  EXPECT_EQ(nkx::jpath::getDouble(paused->values(), "audio.volume", -1), 40.0);
}

TEST_F(TcpFixture, TransportAndCueCommands) {
  test::HangGuard guard("tcp transport");
  // Transport commands reply nothing. The state can be checked right after session() returns
  // because the connection has already closed by then.
  EXPECT_EQ(session("play,show2\r"), "");
  EXPECT_EQ(moving->state.load(), Composition::kPlaying);
  EXPECT_TRUE(ce.box.logged("TCP> play"));
  EXPECT_EQ(session("pause,show2\r"), "");
  EXPECT_EQ(moving->state.load(), Composition::kPaused);
  // Two lines on one connection run in order, so stop wins over play.
  EXPECT_EQ(session("play,show2\rstop,show2\r"), "");
  EXPECT_EQ(moving->state.load(), Composition::kStopped);

  // set:cue counts markers by position: the second seeks to 6.5 s and
  // fires its pause.
  EXPECT_EQ(session("play,show2\rset:cue,show2,2\rget:status,show2\r"), "2,6.5000,390,2,0\r\n");
  // Position 2 is logged as index 1: the one-based position becomes a zero-based index.
  EXPECT_TRUE(ce.box.logged("TCP> timeline cue (1)"));
  // 0 and numbers past the markers only log.
  EXPECT_EQ(session("set:cue,show2,0\rset:cue,show2,99999999999\rget:status,show2\r"),
            "2,6.5000,390,2,0\r\n");
  // Position 0 becomes -1, and 99999999999 is logged as 2147483646, the int maximum minus one. The
  // status is unchanged from the previous session, which left show2 paused at its second marker.
  EXPECT_TRUE(ce.box.logged("TCP> timeline cue (-1)"));
  EXPECT_TRUE(ce.box.logged("TCP> timeline cue (2147483646)"));
}

TEST_F(TcpFixture, SetCueGoesToTheItemAtItsPosition) {
  test::HangGuard guard("tcp cue list");
  // getMedia takes a zero-based index, while set:cue positions are one-based.
  auto* first = static_cast<test::ControlMedia*>(list->getMedia(std::int64_t{0}));
  auto* second = static_cast<test::ControlMedia*>(list->getMedia(std::int64_t{1}));
  // Position 1 selects the first item, which has no play time or duration, hence 0.0000,0 with
  // item 1 and duration 0.
  EXPECT_EQ(session("set:cue,list1,1\rget:status,list1\r"), "1,0.0000,0,1,0\r\n");
  {
    // The item fields are read under the engine's render lock, the lock the ticking thread in the
    // ten-clients test holds around update().
    std::lock_guard<nkx::FifoMutex> tree(ce.engine.renderLock);
    EXPECT_EQ(first->cueState, 1);
    EXPECT_EQ(second->cueState, 0);
  }
  // Out of range: every item stops and the list keeps playing.
  EXPECT_EQ(session("set:cue,list1,3\rget:status,list1\r"), "1,0.0000,0,0,0\r\n");
  EXPECT_EQ(list->state.load(), Composition::kPlaying);
  // A paused list plays again.
  list->state = Composition::kPaused;
  // The second item's stored 4 s and 30 s duration come back unchanged, and the leading 1 shows
  // the list playing again.
  EXPECT_EQ(session("set:cue,list1,2\rget:status,list1\r"), "1,4.0000,240,2,30\r\n");
}

TEST_F(TcpFixture, LongLineIsDroppedWhole) {
  test::HangGuard guard("tcp long line");
  const std::string big(1 << 20, 'a');
  // The 1 MiB line is dropped as a whole rather than truncated into a command, and reading resumes
  // at the next CR, so only the second hello is answered.
  EXPECT_EQ(session("hel" + big + "lo\rhello\r"), "hallo\r\n");
  EXPECT_TRUE(ce.box.logged("tcp cmd line over 4096 bytes dropped"));
  // The dropped line is not copied whole into the log.
  for (const std::string& line : ce.box.lines()) EXPECT_LT(line.size(), 8192u);
  // A line of exactly the limit still runs.
  EXPECT_EQ(session("get:vol,show1," + std::string(4096 - 14, '0') + "\r"), "100\r\n");
}

// Returns a connected blocking TCP descriptor to loopback, owned by the caller, or -1 when connect
// fails.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(TcpFixture, TenClientsAnsweredInOrderWhileTheProjectTicks) {
  // A longer guard, since 10 × 1000 commands run while a second thread ticks the project.
  test::HangGuard guard("tcp ten clients", std::chrono::seconds(120));
  constexpr int kClients = 10;
  constexpr int kLines = 1000;
  std::atomic<bool> done{false};
  // Advances the project in 1/60 s steps under the render lock until all clients finish, so
  // commands compete with updates for the same lock.
  std::thread gl([&] {
    double t = 0.0;
    while (!done.load()) {
      {
        std::lock_guard<nkx::FifoMutex> frame(ce.engine.renderLock);
        ce.project->update(t += 1.0 / 60.0);
      }
      // A frame's drawing and swap happen outside the lock, as on the GL
      // thread; a loop that only retook the lock could starve the workers.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::string> got(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // Each client thread writes only its own slot of got, so the slots need no lock.
    clients.emplace_back([&, c] {
      const int fd = connectTo(port);
      if (fd < 0) return;
      std::string out;
      // Even lines ask for status and odd lines for volume; the final exit makes the server close,
      // which ends the recv loop below.
      for (int i = 0; i < kLines; ++i) out += i % 2 == 0 ? "get:status,show1\r" : "get:vol,show1\r";
      out += "exit\r";
      for (size_t sent = 0; sent < out.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      char buf[8192];
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got[static_cast<size_t>(c)].append(buf, static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }
  // The clients are joined before done is set, so the ticking runs through all of the traffic.
  for (auto& t : clients) t.join();
  done = true;
  gl.join();
  std::string want;
  // show1 is paused, so ticking never moves it; every reply must match the fixed pair in order for
  // each client.
  for (int i = 0; i < kLines; ++i) want += i % 2 == 0 ? "2,12.5000,750,3,0\r\n" : "100\r\n";
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(got[static_cast<size_t>(c)], want) << "client " << c;
}

TEST_F(TcpFixture, RestartFollowsTheSetting) {
  test::HangGuard guard("tcp restart");
  const int other = test::freePort();
  // Two addresses separated by a newline: port 0 is refused and logged, while the other one is
  // served.
  ASSERT_TRUE(ce.setComm({{"tcp-listen", fmt::format("127.0.0.1:{}\n127.0.0.1:0", other)}}));
  EXPECT_EQ(server->listenAddresses(), (std::vector<std::pair<std::string, int>>{{"127.0.0.1", other}}));
  EXPECT_TRUE(ce.box.logged(fmt::format("[OK] TCP Control serving on (127.0.0.1:{})", other)));
  EXPECT_TRUE(ce.box.logged("Cannot serve TCP Control on (127.0.0.1:0)"));
  // Later sessions must use the new port, since the listen set now holds only the other address.
  port = other;
  EXPECT_EQ(session("hello\r"), "hallo\r\n");
}

}  // namespace
}  // namespace corvane
