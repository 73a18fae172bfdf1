// The status broadcaster: every composition of the project in child order
// on each tick, nothing without a project, one timer thread however often
// it is restarted, and the bundles on the wire as oscdump sees them.
// ctest-labels: threads
// ctest-libs: -Wl,--start-group corvane_platform corvane_foundation corvane_network corvane_engine corvane_project corvane_media corvane_render corvane_webapi -Wl,--end-group

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/control/broadcaster_timer.h"
#include "network/control_fixture.h"
#include "project/cue_list.h"
#include "project/timeline.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

using project::Composition;
using test::waitUntil;

// Writes down each status bundle built (osc-send is empty: nothing goes out).
std::mutex callsLock;  // guards calls
std::vector<std::string> calls;

class RecordingTimeline : public project::Timeline {
 public:
  CORVANE_OBJ_TYPE("class test::RecordingTimeline", "class corvane::project::Composition")
  using Timeline::Timeline;
  // The status step runs once per bundle the broadcaster builds.
  void setStatusValues() override {
    std::lock_guard<std::mutex> g(callsLock);
    calls.push_back(name());
  }
};

std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::size_t callCount() {
  std::lock_guard<std::mutex> g(callsLock);
  return calls.size();
}

TEST(Broadcaster, EveryCompositionInChildOrderEachTick) {
  test::HangGuard guard("broadcaster order");
  {
    std::lock_guard<std::mutex> g(callsLock);
    calls.clear();
  }
  test::ControlEngine ce;
  auto* timer = ce.comm->addChild<comm::BroadcasterTimer>("comm-broadcaster-timer");

  // Without a project the timer runs and sends nothing.
  std::unique_ptr<Obj> project = ce.engine.takeChild(ce.project);
  ASSERT_TRUE(timer->start());
  ASSERT_TRUE(waitUntil([&] { return timer->tickCount() >= 3; }));
  EXPECT_EQ(callCount(), 0u);
  ASSERT_TRUE(timer->stop());
  ce.engine.appendChild(std::move(project));

  ce.project->addChild<RecordingTimeline>("a");
  ce.project->addChild<project::Timeline>("group-like")->addChild<RecordingTimeline>("nested");
  ce.project->addChild<RecordingTimeline>("b");
  ce.project->addChild<RecordingTimeline>("c");
  {
    std::lock_guard<std::mutex> g(callsLock);
    calls.clear();
  }
  ASSERT_TRUE(timer->start());
  ASSERT_TRUE(waitUntil([&] { return callCount() >= 30; }));
  ASSERT_TRUE(timer->stop());
  ASSERT_TRUE(timer->stop());
  EXPECT_EQ(timer->state(), comm::GridTimer::Idle);
  std::lock_guard<std::mutex> g(callsLock);
  ASSERT_EQ(calls.size() % 3, 0u);
  for (std::size_t i = 0; i < calls.size(); i += 3)
    EXPECT_EQ((std::vector<std::string>{calls[i], calls[i + 1], calls[i + 2]}),
              (std::vector<std::string>{"a", "b", "c"}))
        << "tick " << i / 3;
}

TEST(Broadcaster, RestartsLeaveOneTimerThread) {
  test::HangGuard guard("broadcaster restarts");
  test::ControlEngine ce;
  const std::size_t baseline = threadsOfThisProcess();
  auto* timer = ce.comm->addChild<comm::BroadcasterTimer>("comm-broadcaster-timer");
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(timer->start());
    if (i % 2 == 0) {
      ASSERT_TRUE(timer->stop());
    }
  }
  EXPECT_EQ(timer->state(), comm::GridTimer::Running);
  EXPECT_EQ(threadsOfThisProcess(), baseline + 1);
  ASSERT_TRUE(timer->stop());
  EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() == baseline; }));
}

// The real status bundles of three compositions as oscdump prints them.
TEST(Broadcaster, BundlesOnTheWire) {
  test::HangGuard guard("broadcaster oscdump");
  if (!test::haveTool("/usr/bin/oscdump")) GTEST_SKIP() << "oscdump is missing";
  test::ControlEngine ce;
  auto* t1 = ce.project->addChild<project::Timeline>("comp1");
  auto* t2 = ce.project->addChild<project::Timeline>("comp2");
  ce.project->addChild<project::CueList>("comp3");

  const int port = test::freePort("127.0.0.1", true);
  ASSERT_TRUE(ce.setComm({{"osc-send", fmt::format("127.0.0.1:{}", port)}}));
  t1->time = 12.5;
  t1->state = Composition::kPlaying;
  t2->time = 2.0;
  t2->state = Composition::kPaused;

  test::ToolProcess dump;
  ASSERT_TRUE(dump.start({"/usr/bin/oscdump", std::to_string(port)}));
  auto* timer = ce.comm->addChild<comm::BroadcasterTimer>("comm-broadcaster-timer");
  ASSERT_TRUE(timer->start());
  EXPECT_TRUE(dump.waitFor("comp3/status"));
  EXPECT_TRUE(dump.waitFor("comp3/status i 0"));
  timer->stop();
  const std::string out = dump.stop();
  for (const char* want : {"corvane/comp1/cueindex i 0", "corvane/comp1/cueframe i 750",
                           "corvane/comp1/cuetime f 12.5", "corvane/comp1/cueduration f 0",
                           "corvane/comp1/status i 1", "corvane/comp2/cueframe i 120",
                           "corvane/comp2/status i 2", "corvane/comp3/status i 0"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out.substr(0, 2000);
  // Child order within each tick: comp1 before comp2 before comp3.
  const std::size_t a = out.find("comp1/status");
  const std::size_t b = out.find("comp2/status", a);
  const std::size_t c = out.find("comp3/status", b);
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos);
}

}  // namespace
}  // namespace corvane
