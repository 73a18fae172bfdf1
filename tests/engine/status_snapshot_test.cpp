// The status snapshot: while the GL thread renders, the status readers (the
// Engine's status object, TCP get:status, the OSC broadcaster) answer from
// what the last frame published and never take the render lock; many of
// them race the GL thread's publish while a timeline plays, control
// commands arrive and the tree changes, and each snapshot they see is one
// state of the show.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/broadcaster_timer.h"
#include "engine/control/tcp_cmd_server.h"
#include "engine/engine.h"
#include "engine/status/status_snapshot.h"
#include "network/control_fixture.h"
#include "network/eth/socket.h"
#include "platform/window/headless_window_system.h"
#include "project/timeline.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"
#include "support/gl_tsan_suppressions.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

namespace pw = platform::window;
using namespace std::chrono_literals;
using project::Timeline;

// Waits (bounded) until pred holds; the bound only catches hangs.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The control engine with an output window and its GL thread rendering,
// a playing timeline "comp1", a TCP command server (no listener: lines go
// straight to run) and the OSC broadcaster sending to a loopback port.
class StatusSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pw::setWindowSystem(std::make_unique<pw::HeadlessWindowSystem>());
    ce = std::make_unique<test::ControlEngine>();
    Engine& e = ce->engine;
    auto* root = e.addChild<WindowManager>("window-manager", pw::HICON{0})->addChild<Window>("root-wnd");
    ASSERT_TRUE(root->create("Corvane2", {}));
    for (int i = 0; i < 11; ++i) root->setRect(0, 0, 32, 24);  // as the main loop places it
    comp = ce->project->addChild<Timeline>("comp1");
    comp->setUid(e.newUid());

    ASSERT_TRUE(osc.create(SOCK_DGRAM));
    oscPort = test::freePort("127.0.0.1", true);
    ASSERT_TRUE(osc.bind(oscPort, "127.0.0.1"));
    ASSERT_TRUE(ce->setComm({{"osc-send", fmt::format("127.0.0.1:{}", oscPort)}}));
    tcp = ce->comm->addChild<comm::TCPCmdServer>("tcp-cmd-server");
    ASSERT_TRUE(tcp->start());

    ASSERT_TRUE(e.start_GL());
    ASSERT_TRUE(eventually([&] { return e.publishedStatus() != nullptr; }));
    ASSERT_EQ(command("play,comp1"), "");
  }

  void TearDown() override {
    Engine& e = ce->engine;
    std::int32_t s = e.glState.load();
    while (s == Engine::kGlRunning && !e.glState.compare_exchange_weak(s, Engine::kGlStopRequested)) {
    }
    EXPECT_TRUE(e.glThreadEnded.waitFor(60s));
    if (e.glThread.joinable()) e.glThread.join();
    ce.reset();  // the comm objects go first, then the tree
    pw::setWindowSystem(nullptr);
  }

  std::string command(const std::string& line) {
    std::string reply;
    tcp->run(line, reply);
    return reply;
  }

  // The next status bundle's bytes; "" when none comes in time.
  std::string nextBundle() {
    char buffer[2048];
    const int n = osc.receiveWithin(buffer, sizeof buffer, 20000);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  std::unique_ptr<test::ControlEngine> ce;
  Timeline* comp = nullptr;
  comm::TCPCmdServer* tcp = nullptr;
  eth::Socket osc;
  int oscPort = 0;
};

// The play state of a get:status line ("1,2.5000,150,0,0" -> 1).
int stateOfLine(const std::string& line) { return std::atoi(line.c_str()); }

int stateOfStatus(const json& comp) {
  const std::string s = comp.value("status", "");
  return s == "play" ? 1 : s == "pause" ? 2 : 0;
}

TEST_F(StatusSnapshotTest, ReadersAnswerWhileTheRenderLockIsHeld) {
  test::HangGuard guard("status readers under a held render lock", 240s);
  Engine& e = ce->engine;
  std::future<json> info;
  std::future<std::string> status;
  std::future<std::string> bundle;
  comm::BroadcasterTimer* timer = nullptr;
  {
    // As a long frame (or a web route walking the tree) holds it.
    std::lock_guard<nkx::FifoMutex> frame(e.renderLock);
    info = std::async(std::launch::async, [&] { return e.getInfo(); });
    status = std::async(std::launch::async, [&] { return command("get:status,comp1"); });
    timer = ce->comm->addChild<comm::BroadcasterTimer>("comm-broadcaster-timer");
    ASSERT_TRUE(timer->start());
    bundle = std::async(std::launch::async, [&] { return nextBundle(); });
    // Each answers before the lock is given back.
    ASSERT_EQ(info.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(status.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(bundle.wait_for(60s), std::future_status::ready);
  }
  timer->stop();
  const json i = info.get();
  ASSERT_TRUE(i.contains("comp"));
  ASSERT_EQ(i["comp"].size(), 1u);
  EXPECT_EQ(i["comp"][0]["_uid"], comp->uid());
  EXPECT_EQ(stateOfLine(status.get()), 1);
  EXPECT_NE(bundle.get().find("/comp1/status"), std::string::npos);
}

TEST_F(StatusSnapshotTest, AStatusReadRightAfterACommandSeesIt) {
  test::HangGuard guard("status after a command", 120s);
  for (const auto& [line, state] : {std::pair{"pause,comp1", 2}, {"play,comp1", 1}, {"stop,comp1", 0}}) {
    EXPECT_EQ(command(line), "");
    EXPECT_EQ(stateOfLine(command("get:status,comp1")), state) << line;
    EXPECT_EQ(stateOfStatus(ce->engine.getInfo()["comp"][0]), state) << line;
  }
  // Unknown compositions and dotted paths answer as the tree would.
  EXPECT_EQ(command("get:status,nosuch"), "");
  EXPECT_EQ(command("get:status,comp1.track"), "");
}

TEST_F(StatusSnapshotTest, ManyReadersAgainstThePublishWhileTheTreeChanges) {
  test::HangGuard guard("status readers against the publish", 300s);
  Engine& e = ce->engine;
  auto* timer = ce->comm->addChild<comm::BroadcasterTimer>("comm-broadcaster-timer");
  ASSERT_TRUE(timer->start());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::mutex failureLock;  // guards firstFailure
  std::string firstFailure;
  const auto fail = [&](std::string why) {
    if (failures.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> g(failureLock);
      firstFailure = std::move(why);
    }
  };

  // The tree changes as web routes change it: under the render lock,
  // compositions come and go beside the playing one.
  std::thread editor([&] {
    for (int i = 0; !stop.load(); ++i) {
      std::unique_ptr<Obj> gone;
      {
        std::lock_guard<nkx::FifoMutex> tree(e.renderLock);
        if (Obj* extra = ce->project->findChild("extra")) gone = ce->project->takeChild(extra);
        else ce->project->addChild<Timeline>("extra");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
    }
  });
  // Show control: play, pause and seek the timeline.
  std::thread control([&] {
    const char* lines[] = {"pause,comp1", "set:cuetime,comp1,2.5", "play,comp1"};
    for (int i = 0; !stop.load(); ++i) {
      command(lines[i % 3]);
      std::this_thread::sleep_for(2ms);
    }
  });

  constexpr int kReaders = 6;
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      double lastTime = -1e9;
      while (!stop.load()) {
        if (r % 3 == 2) {
          // A TCP status reader.
          const std::string line = command("get:status,comp1");
          if (line.empty() || stateOfLine(line) < 0 || stateOfLine(line) > 2) fail("get:status: " + line);
          reads.fetch_add(1);
          continue;
        }
        const std::shared_ptr<const e_status> s = r % 3 == 0 ? e.statusSnapshot() : nullptr;
        const json info = s ? s->info : e.getInfo();
        // Snapshots come in publishing order: the clock never goes back.
        const double t = info.value("time", 0.0);
        if (t < lastTime) fail(fmt::format("time went back from {} to {}", lastTime, t));
        lastTime = t;
        if (!info.contains("comp") || !info["comp"].is_array()) {
          fail("no compositions in " + info.dump());
          continue;
        }
        if (s) {
          // The status object and the control lines are of one state.
          if (info["comp"].size() != s->comps.size()) fail("a composition list of two states");
          for (std::size_t i = 0; i < s->comps.size() && i < info["comp"].size(); ++i) {
            const json& c = info["comp"][i];
            const std::string time = fmt::format("{:.4f}", c.value("time", 0.0));
            if (stateOfLine(s->comps[i].line) != stateOfStatus(c) ||
                s->comps[i].line.find("," + time + ",") == std::string::npos ||
                s->comps[i].osc.state != stateOfStatus(c))
              fail("line " + s->comps[i].line + " beside " + c.dump());
          }
        }
        reads.fetch_add(1);
      }
    });
  }

  // Every reader races many publishes, and the broadcaster many ticks.
  const std::uint64_t frames = e.frameCounter.load();
  const std::uint64_t ticks = timer->tickCount();
  EXPECT_TRUE(eventually([&] {
    return e.frameCounter.load() >= frames + 30 && timer->tickCount() >= ticks + 30 &&
           reads.load() >= kReaders * 50;
  }, 240s));
  stop.store(true);
  editor.join();
  control.join();
  for (std::thread& t : readers) t.join();
  timer->stop();
  std::lock_guard<std::mutex> g(failureLock);
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_NE(nextBundle().find("/comp1/"), std::string::npos);
}

}  // namespace
}  // namespace corvane
