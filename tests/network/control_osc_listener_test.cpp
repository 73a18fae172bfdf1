// The OSC listener with oscsend as the peer on 127.0.0.1 (and our own
// datagrams for bundles and malformed input): prefix rules, transport,
// seeks and cue jumps on a real project, dropped datagrams, restarts.
// ctest-labels: threads
// ctest-libs: -Wl,--start-group corvane_platform corvane_foundation corvane_network corvane_engine corvane_project corvane_media corvane_render corvane_webapi -Wl,--end-group

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/control/osc_listener.h"
#include "foundation/nkx/jpath.h"
#include "network/control_fixture.h"
#include "network/eth/socket.h"
#include "network/osc/osc_packet.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/timeline.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

using project::Composition;
using project::Cue;
using project::Timeline;
using test::waitUntil;

constexpr const char* kOscsend = "/usr/bin/oscsend";

struct OscFixture : ::testing::Test {
  void SetUp() override {
    if (!test::haveTool(kOscsend)) GTEST_SKIP() << "oscsend is missing";
    port = test::freePort("127.0.0.1", true);
    ASSERT_TRUE(ce.setComm({{"osc-listen", fmt::format("127.0.0.1:{}", port)}}));
    for (const char* name : {"show1", "show2", "show3", "show4", "show5", "flag"})
      comps.push_back(ce.project->addChild<Timeline>(name));
    listener = ce.comm->addChild<comm::OSCListener>("osc-listener");
    ASSERT_TRUE(listener->start());
    ASSERT_EQ(listener->listenAddresses().size(), 1u);
  }

  Timeline* comp(const char* name) { return ce.project->findByPath<Timeline>(name); }

  void oscsend(const std::vector<std::string>& message) {
    std::vector<std::string> argv = {kOscsend, "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), message.begin(), message.end());
    EXPECT_EQ(test::runTool(argv).code, 0);
  }

  void sendRaw(const void* data, size_t size) {
    eth::Socket s;
    ASSERT_TRUE(s.create(SOCK_DGRAM));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(s.sendTo(data, size, a), static_cast<int>(size));
  }

  // Plays "flag" and waits until it plays: everything sent before it on the
  // same socket has been handled by then.
  bool handled() {
    comp("flag")->state = Composition::kStopped;
    oscsend({"/corvane/flag/play"});
    return waitUntil([&] { return comp("flag")->state.load() == Composition::kPlaying; });
  }

  test::ControlEngine ce;
  int port = 0;
  std::vector<Timeline*> comps;
  comm::OSCListener* listener = nullptr;
};

TEST_F(OscFixture, PrefixAndTransport) {
  test::HangGuard guard("osc transport");
  oscsend({"/Corvane/show2/play"});
  oscsend({"/corvane/show2"});
  oscsend({"/corvane/nosuch/play"});
  oscsend({"/corvane/show2/jump"});
  oscsend({"/corvane/show1/play", "i", "7"});
  ASSERT_TRUE(handled());
  EXPECT_EQ(comp("show1")->state.load(), Composition::kPlaying);
  EXPECT_EQ(comp("show2")->state.load(), Composition::kStopped);
  EXPECT_TRUE(ce.box.logged("OSC> play"));

  oscsend({"/corvane/show1/pause"});
  ASSERT_TRUE(handled());
  EXPECT_EQ(comp("show1")->state.load(), Composition::kPaused);
  oscsend({"/corvane/show1/stop"});
  ASSERT_TRUE(handled());
  EXPECT_EQ(comp("show1")->state.load(), Composition::kStopped);

  // An empty prefix takes the composition from the first piece; the prefix
  // is read for every message.
  ASSERT_TRUE(ce.setComm({{"osc-prefix", ""}}));
  oscsend({"/show2/play"});
  EXPECT_TRUE(waitUntil([&] { return comp("show2")->state.load() == Composition::kPlaying; }));
}

TEST_F(OscFixture, CuetimeSeeksAndStamps) {
  test::HangGuard guard("osc cuetime");
  Timeline* t = comp("show3");
  const double before = t->lastSeekStamp.load();
  oscsend({"/corvane/show3/cuetime", "i", "12"});
  ASSERT_TRUE(handled());
  EXPECT_EQ(t->time.load(), 12.0);
  EXPECT_GT(t->lastSeekStamp.load(), before);
  EXPECT_TRUE(ce.box.logged("OSC> seek(12.00"));

  // A string argument, a missing one and a non-finite float change nothing.
  oscsend({"/corvane/show3/cuetime", "s", "4"});
  oscsend({"/corvane/show3/cuetime"});
  oscsend({"/corvane/show3/cuetime", "f", "nan"});
  oscsend({"/corvane/show3/cuetime", "f", "2.5"});
  ASSERT_TRUE(handled());
  EXPECT_EQ(t->time.load(), 2.5);
}

TEST_F(OscFixture, CueFiresEveryMarkerOfTheNumberInChildOrder) {
  test::HangGuard guard("osc cue");
  Timeline* t = comp("show4");
  // The listener's thread walks the tree: changes go under the render lock.
  std::unique_lock<nkx::FifoMutex> tree(ce.engine.renderLock);
  // cue3 jumps far; intro3, fired after it, seeks back and pauses. Fired
  // the other way round the timeline would end at 100 s.
  Cue* first = t->addChild<Cue>("cue3");
  nkx::jpath::set(first->values(), "time-offset", 3.0);
  nkx::jpath::set(first->values(), "action.type", "jump-to-time");
  nkx::jpath::set(first->values(), "action.time", 100);
  Cue* other = t->addChild<Cue>("cue30");
  nkx::jpath::set(other->values(), "time-offset", 30.0);
  Cue* second = t->addChild<Cue>("intro3");
  nkx::jpath::set(second->values(), "time-offset", 8.0);
  nkx::jpath::set(second->values(), "action.type", "pause");
  t->state = Composition::kPlaying;
  tree.unlock();

  oscsend({"/corvane/show4/cue", "i", "3"});
  ASSERT_TRUE(handled());
  EXPECT_EQ(t->time.load(), 8.0);
  EXPECT_EQ(t->state.load(), Composition::kPaused);
  EXPECT_TRUE(ce.box.logged("OSC> timeline cue (3)"));

  // A float argument is truncated.
  oscsend({"/corvane/show4/cue", "f", "30.9"});
  ASSERT_TRUE(handled());
  EXPECT_EQ(t->time.load(), 30.0);
}

TEST_F(OscFixture, CueGoesToTheCueListItemsOfTheNumber) {
  test::HangGuard guard("osc cue list");
  std::unique_lock<nkx::FifoMutex> tree(ce.engine.renderLock);
  auto* list = ce.project->addChild<project::CueList>("list1");
  auto* intro = list->addChild<test::ControlMedia>("intro1");
  auto* song = list->addChild<test::ControlMedia>("song2");
  auto* outro = list->addChild<test::ControlMedia>("outro3");
  intro->cueState = 1;
  tree.unlock();

  oscsend({"/corvane/list1/cue", "i", "2"});
  ASSERT_TRUE(handled());
  tree.lock();
  EXPECT_EQ(list->state.load(), Composition::kPlaying);
  EXPECT_EQ(list->getCurrentMedia(), song);
  EXPECT_EQ(intro->cueState, 0);
  EXPECT_EQ(outro->cueState, 0);
  tree.unlock();

  // A number no item carries goes nowhere.
  oscsend({"/corvane/list1/cue", "i", "7"});
  ASSERT_TRUE(handled());
  tree.lock();
  EXPECT_EQ(list->getCurrentMedia(), song);
}

TEST_F(OscFixture, BundlesAndMalformedDatagrams) {
  test::HangGuard guard("osc datagrams");
  comp("show5")->state = Composition::kPlaying;
  std::array<std::uint8_t, 256> buffer{};
  OSCPP::Client::Packet p(buffer.data(), buffer.size());
  p.openBundle(1);
  p.openMessage("/corvane/show4/play", 0).closeMessage();
  p.openMessage("/corvane/show5/stop", 0).closeMessage();
  p.closeBundle();
  sendRaw(buffer.data(), p.size());
  ASSERT_TRUE(handled());
  EXPECT_EQ(comp("show4")->state.load(), Composition::kPlaying);
  EXPECT_EQ(comp("show5")->state.load(), Composition::kStopped);

  // An empty datagram, a type-tag string without ',', a truncated message
  // and bytes of no OSC shape: each is dropped and the next one handled.
  sendRaw(buffer.data(), 0);
  const char noComma[] = "/corvane/show1/play\0i\0\0\0";
  sendRaw(noComma, sizeof noComma - 1);
  sendRaw("/corvane/show1/play", 7);
  sendRaw("\xff\xfe\x00\x01", 4);
  oscsend({"/corvane/show2/play"});
  EXPECT_TRUE(waitUntil([&] { return comp("show2")->state.load() == Composition::kPlaying; }));
  EXPECT_EQ(comp("show1")->state.load(), Composition::kStopped);
  EXPECT_TRUE(ce.box.logged("OSC datagram of"));
}

TEST_F(OscFixture, RestartOnANewPort) {
  test::HangGuard guard("osc restart");
  const int old = port;
  port = test::freePort("127.0.0.1", true);
  ASSERT_TRUE(ce.setComm({{"osc-listen", fmt::format("127.0.0.1:{}\n127.0.0.1:{}", port, old)}}));
  EXPECT_EQ(listener->listenAddresses(),
            (std::vector<std::pair<std::string, int>>{{"127.0.0.1", port}, {"127.0.0.1", old}}));
  EXPECT_TRUE(ce.box.logged(fmt::format("[OK] OSC Listening on (127.0.0.1:{})", port)));
  oscsend({"/corvane/show1/play"});
  EXPECT_TRUE(waitUntil([&] { return comp("show1")->state.load() == Composition::kPlaying; }));

  // A second listener on a taken port fails alone.
  comm::OSCListener second(ce.comm, "osc-listener-2");
  EXPECT_TRUE(second.start());
  EXPECT_TRUE(second.listenAddresses().empty());
  EXPECT_TRUE(ce.box.logged(fmt::format("Cannot listen OSC on (127.0.0.1:{})", port)));

  EXPECT_TRUE(listener->stop());
  EXPECT_TRUE(listener->listenAddresses().empty());
  EXPECT_TRUE(listener->stop());
}

TEST(OscListener, NeedsTheEngineAndItsInstance) {
  comm::OSCListener alone(nullptr, "osc-listener");
  EXPECT_FALSE(alone.start());
  test::EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  Obj* comm = e.addChild<Group>("comm");
  auto* l = comm->addChild<comm::OSCListener>("osc-listener");
  EXPECT_FALSE(l->start());
  EXPECT_TRUE(box.logged("[ERROR] no netinst"));
}

}  // namespace
}  // namespace corvane
