// A handler that throws stays inside its media or target: a media that
// throws in its load, decode, upload or draw, and a target that throws
// when it renders, frame after frame through the real render frame with
// its worker threads. The player logs it with the media's file or the
// target's path, takes that one out of play, the other media go on
// playing, and the status still answers over HTTP.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "network/http/server.h"
#include "project/composition.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "render_frame_fixture.h"
#include "support/gl_tsan_suppressions.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "throwing_handlers.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using test::ProbeMedia;

// A player's worth of it: the probe handlers, a playing timeline on one
// 64x48 screen, and the web server on a loopback port.
struct Show {
  Show() : f(0, 0, 64, 48, {{0, "A", 0, 0, 64, 48, true}}) {
    Engine& e = *f.engine;
    Obj* media = e.addChild<Group>("media-manager");
    media->addChild<test::ProbeManager>("thrower", true);
    media->addChild<test::ProbeManager>("synthetic", false);
    e.addChild<Group>("target-manager")->addChild<test::ThrowingTargetManager>("thrower");
    project = e.addChild<Project>("project", true);
    screen = project->findByPath<project::Screen>("screen1");
    jp::set(screen->values(), "w", "64");
    jp::set(screen->values(), "h", "48");
    comp = project->addChild<project::Timeline>("comp1");
    jp::set(comp->values(), "show", true);
    comp->state = project::Composition::kPlaying;

    e.addChild<Group>("comm");
    port = test::freePort();
    getConfig(&e)->getComm()->setValues({{"url", fmt::format("127.0.0.1:{}", port)},
                                        {"tcp-listen", fmt::format("127.0.0.1:{}", test::freePort())},
                                        {"osc-listen", fmt::format("127.0.0.1:{}", test::freePort("127.0.0.1", true))}});
    EXPECT_TRUE(e.start_comm());
  }
  ~Show() {
    // The server's workers end before the tree goes.
    if (auto* s = f.engine->findByPath<eth::http::Server>("comm.http-server")) s->stop();
    f.engine->stop_comm();
    for (Media* m : comp->getChildren<Media>()) m->stop(true);
  }

  ProbeMedia* add(const std::string& path, const std::string& throwAt) {
    json settings = {{"channels", 0}, {"time", {{"loop", true}}}, {"mapping", {{"field", "field1"}}}};
    if (!throwAt.empty()) settings["throw-at"] = throwAt;
    Media* m = nullptr;
    {
      // As the routes do: the tree changes under the render lock while frames run.
      std::lock_guard lock(f.engine->renderLock);
      m = f.engine->loadMediaByPath(nkx::str::fromUtf8(path), settings, comp, -1);
    }
    auto* probe = dynamic_cast<ProbeMedia*>(m);
    if (probe != nullptr) {
      probe->setStopWait(2000, 1);
      probe->start();
    }
    return probe;
  }

  // Renders frames until ready() holds; false after 20 s.
  template <typename F>
  bool framesUntil(F ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      f.engine->GL_renderFrame();
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // GET cmd?req=info: "<status> <body>".
  std::string info() const {
    const auto r = test::runTool({test::kCurl, "-s", "--max-time", "20", "-w", "\n%{http_code}",
                                  fmt::format("http://127.0.0.1:{}/cmd?req=info", port)});
    const size_t nl = r.out.rfind('\n');
    return nl == std::string::npos ? r.out : r.out.substr(nl + 1) + " " + r.out.substr(0, nl);
  }

  test::FrameFixture f;
  Project* project = nullptr;
  project::Screen* screen = nullptr;
  project::Timeline* comp = nullptr;
  int port = 0;
};

TEST(HandlerFailure, MediaThatThrowsIsTakenOutOfPlay) {
  test::HangGuard guard("handler failure: media", std::chrono::seconds(120));
  struct Case {
    const char* throwAt;
    const char* path;
    const char* line;  // what the log says
    ProbeMedia* media;
  } cases[] = {
      {"decode", "synthetic:3", "class corvane::test::ProbeMedia [ERROR] decode threw (synthetic:3): probe: decode"},
      {"upload", "synthetic:4", "class corvane::test::ProbeMedia [ERROR] gl_update threw (synthetic:4): probe: upload"},
      {"render", "synthetic:5", "class corvane::test::ProbeMedia [ERROR] gl_draw threw (synthetic:5): probe: render"},
  };
  Show show;
  ASSERT_TRUE(show.f.ok);
  ProbeMedia* good = show.add("synthetic:2", "");
  ASSERT_NE(good, nullptr);
  for (Case& c : cases) {
    c.media = show.add(c.path, c.throwAt);
    ASSERT_NE(c.media, nullptr) << c.throwAt;
    EXPECT_EQ(c.media->madeBy, "thrower") << c.throwAt;
  }
  const auto allOut = [&] {
    for (const Case& c : cases)
      if (c.media->workerState() != Media::kWorkerEnded || c.media->glStarted()) return false;
    return good->draws.load() > 0;
  };
  // Out of play: each one's worker ends and its GL side goes.
  ASSERT_TRUE(show.framesUntil(allOut));
  int draws[3], updates[3];
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.throwAt);
    EXPECT_TRUE(c.media->failed());
    EXPECT_FALSE(c.media->start());  // no new worker either
    std::size_t lines = 0;  // logged once, with the media's file
    for (const std::string& l : show.f.box.lines()) lines += l.find(c.line) != std::string::npos;
    EXPECT_EQ(lines, 1u);
    draws[i] = c.media->draws.load();
    updates[i] = c.media->updates.load();
  }

  // The good one goes on decoding, updating and drawing; nothing of the
  // failed ones runs again.
  const int goodDraws = good->draws.load();
  const int goodDecodes = good->decodeCalls.load();
  ASSERT_TRUE(show.framesUntil(
      [&] { return good->draws.load() >= goodDraws + 10 && good->decodeCalls.load() > goodDecodes; }));
  EXPECT_FALSE(good->failed());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cases[i].media->draws.load(), draws[i]) << cases[i].throwAt;
    EXPECT_EQ(cases[i].media->updates.load(), updates[i]) << cases[i].throwAt;
  }

  const std::string status = show.info();
  EXPECT_EQ(status.substr(0, 4), "200 ");
  for (const Media* m : show.comp->getChildren<Media>())
    EXPECT_NE(status.find(fmt::format("\"uid\":{}", m->uid())), std::string::npos) << status;
}

TEST(HandlerFailure, LoadThatThrowsGoesToTheNextHandler) {
  test::HangGuard guard("handler failure: load");
  Show show;
  ASSERT_TRUE(show.f.ok);
  ProbeMedia* media = show.add("synthetic:3", "load");
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->madeBy, "synthetic");
  EXPECT_TRUE(show.f.box.logged(
      "class corvane::test::ProbeManager [ERROR] createMedia threw (synthetic:3): probe: load"));
  EXPECT_EQ(show.comp->getChildren<Media>().size(), 1u);  // nothing left of the first try
  EXPECT_TRUE(show.f.engine->findByPath("media-manager.thrower")->children().empty());
  ASSERT_TRUE(show.framesUntil([&] { return media->draws.load() > 10; }));
  EXPECT_FALSE(media->failed());
  EXPECT_EQ(show.info().substr(0, 4), "200 ");
}

// A handler whose per-frame update throws.
class ThrowingUpdate : public test::ProbeManager {
 public:
  ThrowingUpdate(Obj* parent, std::string name) : ProbeManager(parent, std::move(name), false) {}
  bool update(double) override {
    ++updates;
    throw std::runtime_error("probe: manager update");
  }
  int updates = 0;  // GL thread (the test's)
};

TEST(HandlerFailure, ManagerWhoseUpdateThrowsIsPassedOver) {
  test::HangGuard guard("handler failure: manager update");
  Show show;
  ASSERT_TRUE(show.f.ok);
  Obj* group = show.f.engine->findChild("media-manager");
  auto* broken = group->addChild<ThrowingUpdate>("broken");
  broken->moveTo(group, 0);  // asked first
  ASSERT_TRUE(show.framesUntil([&] { return broken->failed(); }));
  EXPECT_TRUE(show.f.box.logged("class corvane::test::ProbeManager [ERROR] update threw (broken): probe: manager update"));
  ProbeMedia* media = show.add("synthetic:2", "");
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->madeBy, "synthetic");  // the failed handler is asked no more
  ASSERT_TRUE(show.framesUntil([&] { return media->draws.load() > 10; }));
  EXPECT_EQ(broken->updates, 1);
}

TEST(HandlerFailure, TargetThatThrowsIsTakenOutOfPlay) {
  test::HangGuard guard("handler failure: target");
  Show show;
  ASSERT_TRUE(show.f.ok);
  jp::set(show.screen->values(), "zwf", "throw:wall");
  ProbeMedia* media = show.add("synthetic:2", "");
  ASSERT_NE(media, nullptr);
  ASSERT_TRUE(show.framesUntil([&] { return show.f.engine->targetCache.count(L"throw:wall") == 1; }));
  auto* wall = static_cast<test::ThrowingTarget*>(show.f.engine->targetCache.at(L"throw:wall"));
  ASSERT_TRUE(show.framesUntil([&] { return wall->failed && media->draws.load() > 0; }));
  EXPECT_TRUE(show.f.box.logged("[ERROR] render threw (throw:wall): probe: target render"));
  // The screen is shown as for a target that did not open; the media plays on.
  const int draws = media->draws.load();
  ASSERT_TRUE(show.framesUntil([&] { return media->draws.load() >= draws + 10; }));
  EXPECT_EQ(wall->renders.load(), 1);
  EXPECT_EQ(show.f.engine->getTarget(L"throw:wall"), nullptr);
  EXPECT_EQ(show.info().substr(0, 4), "200 ");
}

}  // namespace
}  // namespace corvane
