// Composition status: the OSC bundle as a loopback UDP socket receives it,
// the "osc-send" lines, the status line of each kind, the status JSON, and
// a bundle too large for its buffer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/jpath.h"
#include "network/osc/osc_packet_walk.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/project_fixture.h"
#include "project/tick_media.h"
#include "project/timeline.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using project::Composition;
using project::CueList;
using project::Timeline;
using test::ProjectFixture;
using test::TickMedia;
using test::TickRecorder;

// A UDP socket on 127.0.0.1 at a port of the system's choice.
class UdpSink {
 public:
  // The socket is bound to loopback with port 0, and getsockname then reads back the port the
  // system assigned.
  UdpSink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpSink() { ::close(fd_); }
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;

  int port() const { return port_; }
  // The next datagram; empty when none came within a few seconds.
  std::vector<std::byte> receive() {
    pollfd p{fd_, POLLIN, 0};
    // The wait is at most 5000 ms. A timeout or a poll error gives an empty result.
    if (::poll(&p, 1, 5000) != 1) return {};
    // A datagram longer than 2048 bytes would be cut to this size by recv.
    std::vector<std::byte> buf(2048);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    // A failed recv leaves the vector empty rather than sized by a negative count.
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// "address type value" per message, as oscdump would print it.
std::vector<std::string> decode(const void* data, std::size_t size) {
  std::vector<std::string> out;
  OSCPP::Server::walkPacket(data, size, [&out](std::string_view address, OSCPP::Server::ArgReader& args) {
    // Only the first tag is decoded, so each message yields one line. A message without tags
    // prints "?".
    const char tag = args.tags().empty() ? '?' : args.tags()[0];
    if (tag == 'i') out.push_back(fmt::format("{} i {}", address, args.int32()));
    else if (tag == 'f') out.push_back(fmt::format("{} f {}", address, args.float32()));
    else out.push_back(std::string(address) + " ?");
  });
  return out;
}

bool setComm(ProjectFixture& f, const json& values) {
  return getConfig(&f.engine)->getComm()->setValues(values);
}

TEST(CompositionStatus, PlayingTimelineBundleOnTheWire) {
  ProjectFixture f(test::single());
  UdpSink sink;
  // The blank lines around the single target must not stop it from being used.
  ASSERT_TRUE(setComm(f, {{"osc-send", fmt::format("\n127.0.0.1:{}\n", sink.port())}}));
  auto* tl = f.project->addChild<Timeline>("comp1");
  // At 12.5 s the expected cueframe is 750, which means 60 frames per second. kPlaying is reported
  // as status 1.
  tl->time = 12.5;
  tl->state = Composition::kPlaying;
  EXPECT_TRUE(tl->broadcastStatus());
  const std::vector<std::byte> got = sink.receive();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(OSCPP::Server::isBundle(got.data(), got.size()));
  // With the default prefix, the addresses start "corvane/" without a leading slash.
  EXPECT_EQ(decode(got.data(), got.size()),
            (std::vector<std::string>{"corvane/comp1/cueindex i 0", "corvane/comp1/cueframe i 750",
                                      "corvane/comp1/cuetime f 12.5",
                                      "corvane/comp1/cueduration f 0", "corvane/comp1/status i 1"}));
}

TEST(CompositionStatus, TargetsComeFromVariablesAndThePrefixMayBeEmpty) {
  ProjectFixture f(test::single());
  UdpSink first;
  UdpSink second;
  ASSERT_TRUE(setComm(f, {{"osc-prefix", ""},
                          {"osc-send", fmt::format("$dest\n127.0.0.1:{}", second.port())}}));
  auto* list = f.project->addChild<CueList>("list1");
  jp::set(list->values(), "_sl_var", fmt::format("dest=127.0.0.1:{}", first.port()));
  const std::vector<Composition::e_status_target> targets = list->getStatusTargets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].port, first.port());
  EXPECT_EQ(targets[0].address, 0x7F000001u);
  EXPECT_TRUE(list->broadcastStatus());
  // Each target receives its own copy of the same bundle.
  for (UdpSink* sink : {&first, &second}) {
    const std::vector<std::byte> got = sink->receive();
    const std::vector<std::string> messages = decode(got.data(), got.size());
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "/list1/cueindex i 0");
    EXPECT_EQ(messages[4], "/list1/status i 0");
  }
}

TEST(CompositionStatus, PausedCueListReportsItsPlayingCue) {
  TickRecorder recorder;
  ProjectFixture f(test::single());
  auto* list = f.project->addChild<CueList>("show");
  list->addChild<TickMedia>("i1");
  auto* item = list->addChild<TickMedia>("i2");
  // cueState 1 marks i2 as the playing cue, and its playTime and duration appear in the bundle.
  item->cueState = 1;
  item->playTime = 12.5;
  jp::set(item->values(), "duration", 30.0);
  list->state = Composition::kPaused;
  // The result is the byte count written into oscBuffer. 0 means the bundle did not fit, as the
  // last test shows.
  const std::size_t size = list->buildStatusBundle();
  ASSERT_GT(size, 0u);
  EXPECT_EQ(decode(list->oscBuffer.data(), size),
            (std::vector<std::string>{"corvane/show/cueindex i 0", "corvane/show/cueframe i 750",
                                      "corvane/show/cuetime f 12.5",
                                      "corvane/show/cueduration f 30", "corvane/show/status i 2"}));
  // The line shows state 2 (paused), the time with four decimals, the frame 750 and the duration
  // 30 at the end.
  EXPECT_EQ(list->getStatusLine(), "2,12.5000,750,2,30");
}

TEST(CompositionStatus, TargetLines) {
  struct Case {
    const char* line;
    std::uint32_t address;
    int port;
    bool broadcast;
  };
  // A missing or non-numeric port gives 0. A host name is not resolved, so its address is 0. Port
  // 70000 wraps to 70000 & 0xFFFF = 4464. An address ending in .255 is marked as broadcast.
  const Case cases[] = {
      {"127.0.0.1:9000", 0x7F000001u, 9000, false},
      {"192.168.1.255:7000", 0xC0A801FFu, 7000, true},
      {"10.0.0.1", 0x0A000001u, 0, false},
      {"localhost:9000", 0, 9000, false},
      {":9000", 0, 9000, false},
      {"1.2.3.4:70000", 0x01020304u, 70000 & 0xFFFF, false},
      {"1.2.3.4:x", 0x01020304u, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Composition::e_status_target t = Composition::parseStatusTarget(c.line);
    EXPECT_EQ(t.address, c.address);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.broadcast, c.broadcast);
  }
  EXPECT_TRUE(Composition::isBroadcastAddress(0xFFFFFFFFu));
  EXPECT_FALSE(Composition::isBroadcastAddress(0x0A0000FEu));
}

TEST(CompositionStatus, StatusLines) {
  TickRecorder recorder;
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("tl");
  // The three cues sit at offsets 0, 10 and 20 s, so the playing timeline is between the second
  // and third cue at 12.5 s.
  for (auto [name, at] : {std::pair{"cue1", 0.0}, {"cue3", 10.0}, {"cue4", 20.0}})
    jp::set(tl->addChild<project::Cue>(name)->values(), "time-offset", at);
  tl->time = 12.5;
  tl->state = Composition::kPlaying;
  EXPECT_EQ(tl->getStatusLine(), "1,12.5000,750,3,0");

  auto* list = f.project->addChild<CueList>("list");
  list->addChild<TickMedia>("i1");
  // A list that was never started reports only zeros.
  EXPECT_EQ(list->getStatusLine(), "0,0.0000,0,0,0");
  list->time = 2.0;
  list->state = Composition::kPaused;
  // Paused at 2.0 s gives state 2 and frame 2 × 60 = 120.
  EXPECT_EQ(list->getStatusLine(), "2,2.0000,120,0,0");

  auto* plain = f.project->addChild<Composition>("plain");
  plain->time = 3.0;
  // 7 is not one of the named states, and the plain Composition still reports 0 as its first
  // field.
  plain->state = 7;
  EXPECT_EQ(plain->getStatusLine(), "0,3.0000,0,0,0");
}

TEST(CompositionStatus, StatusJsonOfAStoppedCueList) {
  ProjectFixture f(test::single());
  auto* list = f.project->addChild<CueList>("list");
  const json want = {{"_uid", list->uid()}, {"cues", nullptr}, {"lb-text", ""},
                     {"rb-text", ""},       {"status", "stop"}, {"time", 0.0}};
  EXPECT_EQ(list->getStatus(), want);
  // The number types of time and _uid are checked separately from the equality above.
  EXPECT_TRUE(list->getStatus()["time"].is_number_float());
  EXPECT_TRUE(list->getStatus()["_uid"].is_number_unsigned());
}

TEST(CompositionStatus, ABundleTooLargeIsSkipped) {
  ProjectFixture f(test::single());
  UdpSink sink;
  ASSERT_TRUE(setComm(f, {{"osc-send", fmt::format("127.0.0.1:{}", sink.port())}}));
  // A 1000-character name makes every address too long for oscBuffer.
  auto* big = f.project->addChild<Timeline>(std::string(1000, 'n'));
  auto* small = f.project->addChild<Timeline>("small");
  // Each of the three attempts builds nothing, yet broadcastStatus still returns true without
  // throwing.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(big->buildStatusBundle(), 0u);
    EXPECT_NO_THROW(EXPECT_TRUE(big->broadcastStatus()));
  }
  EXPECT_TRUE(small->broadcastStatus());
  // The first datagram to arrive is the small composition's.
  const std::vector<std::byte> got = sink.receive();
  const std::vector<std::string> messages = decode(got.data(), got.size());
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "corvane/small/cueindex i 0");
  std::size_t reported = 0;
  // Over the three oversized attempts, the "does not fit" line is logged only once.
  for (const std::string& line : f.box.lines())
    reported += line.find("does not fit") != std::string::npos;
  EXPECT_EQ(reported, 1u);
}

}  // namespace
}  // namespace corvane
