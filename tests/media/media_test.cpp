// corvane::Media with a synthetic handler: the values a media starts and
// loads with, the manager's placement, decode requests from windows, the
// Cycle Worker filling the ring ahead of a moving window, and the worker's
// start and stop under contention.
// ctest-labels: threads

#include "media/media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <set>
#include <thread>
#include <vector>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "engine/engine.h"
#include "project/media_ops.h"
#include "support/engine_sandbox.h"
#include "support/hang_guard.h"
#include "synthetic_media.h"

namespace {

using corvane::Media;
using corvane::json;
using corvane::test::SyntheticManager;
using corvane::test::SyntheticMedia;
using corvane::test::waitUntil;
namespace jp = nkx::jpath;

TEST(Media, ValuesAtConstructionAndLoad) {
  struct Case {
    const char* key;
    json constructed;  // null: not written
    json loadedEmpty;
    json loadedFull;
  };
  const json full = {{"buffer", {{"size", 2.5}}},
                     {"mapping", {{"screen-field", "left"}, {"scaling", "fit"}, {"w", "50%"},
                                  {"orientation", {{"angle", 90}}}}},
                     {"image", {{"overscan-x", "10%"}, {"alpha", 40}}},
                     {"time-offset", 3.0},
                     {"time", {{"loop", true}}},
                     {"audio", {{"volume", 50}, {"first-ch", 2}, {"channels", 2}}},
                     {"fade", {{"in_time", 0.5}, {"type", "black"}}},
                     {"action", {{"finish", {{"type", "goto"}, {"time", 7}, {"id", "c1"}}}}},
                     {"ui_color", "#112233"},
                     {"egroup", 4}};
  const Case cases[] = {
      {"_title", "Media", "Media", "Media"},
      {"show", true, true, true},
      {"video_buffer.b2.size", 0, 0, 0},
      {"buffer.size", 1.0, 1.0, 2.5},
      {"buffer.fixed-size", 0, 0, 0},
      {"fade.in_time", 1, 0.0, 0.5},
      {"fade.type", "def", "def", "black"},
      {"mapping.field", "", "", "left"},
      {"mapping.scaling", "cover", "cover", "fit"},
      {"mapping.w", "100%", "100%", "50%"},
      {"mapping.orientation.angle", 0, 0, 90},
      // "0" is the whole picture: its size as text.
      {"image.overscan-x", "0", "16", "10%"},
      {"image.alpha", 100.0, 100.0, 40.0},
      {"time-offset", nullptr, 0.0, 3.0},
      {"time.loop", false, false, true},
      {"audio.volume", 100.0, 100.0, 50.0},
      {"audio.first-ch", 0, 0, 2},
      {"audio.embedded", false, true, true},
      {"action.finish.type", "custom", "custom", "goto"},
      {"action.finish.time", 0, 0, 7},
      {"action.finish.id", "", "", "c1"},
      {"ui_color", nullptr, "#AAAAAA", "#112233"},
      {"egroup", 0, 0, 4},
  };
  corvane::Group root(nullptr, "root");
  SyntheticMedia constructed(&root, "media");
  SyntheticMedia loadedEmpty(&root, "media");
  SyntheticMedia loadedFull(&root, "media");
  ASSERT_TRUE(loadedEmpty.load(L"synthetic:2", json::object()));
  ASSERT_TRUE(loadedFull.load(L"synthetic:2", full));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(jp::find(constructed.values(), c.key), c.constructed);
    EXPECT_EQ(jp::find(loadedEmpty.values(), c.key), c.loadedEmpty);
    EXPECT_EQ(jp::find(loadedFull.values(), c.key), c.loadedFull);
  }
  EXPECT_STREQ(constructed.baseTypeName(), "class corvane::Media");
  EXPECT_STREQ(constructed.className(), "media");
  EXPECT_EQ(loadedFull.videoRing().size(), 200u);
  EXPECT_EQ(loadedFull.audioRing().size(), 1000u);
  EXPECT_TRUE(loadedFull.hasCapability(Media::kCapBuffers));
  EXPECT_EQ(constructed.videoRing().size(), 0u);
}

TEST(Media, RingsFollowTheLoadedSource) {
  corvane::Group root(nullptr, "root");
  SyntheticMedia silent(&root, "media");
  ASSERT_TRUE(silent.load(L"synthetic:1", {{"channels", 0}}));
  EXPECT_EQ(silent.audioRing().size(), 0u);
  EXPECT_EQ(jp::find(silent.values(), "audio.embedded"), false);
  SyntheticMedia broken(&root, "media");
  EXPECT_FALSE(broken.load(L"synthetic:fail", json::object()));
  EXPECT_EQ(broken.videoRing().size(), 0u);
}

TEST(MediaManager, CreateMediaPlacement) {
  corvane::Group root(nullptr, "root");
  auto* keeping = root.addChild<SyntheticManager>("keeping", true);
  auto* strict = root.addChild<SyntheticManager>("strict", false);
  auto* owner = root.addChild<corvane::Group>("owner");
  owner->addChild<corvane::Group>("first");
  owner->addChild<corvane::Group>("second");

  EXPECT_EQ(keeping->createMedia(L"other.mov", json::object(), owner, -1), nullptr);
  Media* appended = keeping->createMedia(L"synthetic:1", json::object(), owner, -1);
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(owner->children().back().get(), appended);
  EXPECT_EQ(appended->name(), "media");
  Media* front = keeping->createMedia(L"synthetic:1", json::object(), owner, 0);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(owner->children().front().get(), front);
  Media* own = keeping->createMedia(L"synthetic:1", json::object(), nullptr, -1);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->parent(), keeping);

  // A failed load: kept by one manager, removed by the other.
  const std::size_t before = owner->children().size();
  Media* kept = keeping->createMedia(L"synthetic:fail", json::object(), owner, -1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(owner->children().size(), before + 1);
  EXPECT_EQ(strict->createMedia(L"synthetic:fail", json::object(), owner, 1), nullptr);
  EXPECT_EQ(owner->children().size(), before + 1);
}

TEST(Media, RequestsFromWindows) {
  using W = Media::e_window;
  using R = Media::e_request;
  struct Case {
    const char* name;
    json settings;
    std::vector<W> windows;
    std::vector<R> expected;
  };
  const Case cases[] = {
      {"inside", json::object(), {{2.0, 1.0}}, {{2.0, 1.0, 2.0}}},
      {"entirely before", json::object(), {{-2.0, 1.0}}, {}},
      {"starts before 0", json::object(), {{-0.5, 1.0}}, {{0.0, 1.0, 0.0}}},
      {"at the end", json::object(), {{10.0, 1.0}}, {}},
      {"past the end", json::object(), {{12.0, 1.0}}, {}},
      {"cut at the end", json::object(), {{9.5, 1.0}}, {{9.5, 0.5, 9.5}}},
      {"wraps when looping", {{"time", {{"loop", true}}}}, {{9.5, 1.0}},
       {{9.5, 0.5, 9.5}, {0.0, 0.5, 10.0}}},
      {"later turn of a loop", {{"time", {{"loop", true}}}}, {{32.5, 1.0}}, {{2.5, 1.0, 32.5}}},
      {"free run loops", {{"freerun", true}}, {{25.0, 1.0}}, {{5.0, 1.0, 25.0}}},
      {"time offset", {{"time-offset", 4.0}}, {{5.0, 1.0}}, {{1.0, 1.0, 1.0}}},
      {"free run ignores the offset", {{"time-offset", 4.0}, {"freerun", true}}, {{5.0, 1.0}},
       {{5.0, 1.0, 5.0}}},
      {"played shorter than the source", {{"duration", 4.0}}, {{3.5, 1.0}}, {{3.5, 0.5, 3.5}}},
      {"several windows in order", json::object(), {{1.0, 0.5}, {6.0, 0.5}},
       {{1.0, 0.5, 1.0}, {6.0, 0.5, 6.0}}},
      {"empty window", json::object(), {{1.0, 0.0}}, {}},
  };
  corvane::Group root(nullptr, "root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticMedia media(&root, "media");
    ASSERT_TRUE(media.load(L"synthetic:10", c.settings));
    ASSERT_TRUE(media.setRequests(c.windows));
    EXPECT_EQ(media.requests(), c.expected);
  }
  // A source of no length asks for nothing.
  SyntheticMedia empty(&root, "media");
  ASSERT_TRUE(empty.load(L"synthetic:0", {{"time", {{"loop", true}}}}));
  empty.setRequests({{1.0, 1.0}});
  EXPECT_TRUE(empty.requests().empty());
}

TEST(Media, CropLengths) {
  struct Case {
    const char* text;
    double base;
    double expected;
  };
  for (const Case& c : {Case{"", 1920, 0}, Case{"0", 1920, 0}, Case{"50%", 1920, 960},
                        Case{"12.5", 1920, 12.5}, Case{"12px", 1920, 12}, Case{"abc", 1920, 0},
                        Case{"-4", 100, -4}, Case{" 25%", 200, 50}}) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(Media::cropLength(c.text, c.base), c.expected);
  }
}

TEST(Media, BufferRuns) {
  nkx::mm::FrameQueue ring;
  ring.allocate(8);
  const auto add = [&](double t0, double t1) {
    nkx::mm::Frame* f = ring.takeFree();
    ring.publish(*f, t0, t1, 0.0);
  };
  add(0.5, 0.6);
  EXPECT_TRUE(Media::bufferRuns(ring).empty());  // a single frame is no run
  add(0.2, 0.3);
  add(0.3, 0.4);
  add(0.605, 0.7);
  const auto runs = Media::bufferRuns(ring);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_DOUBLE_EQ(runs[0].start, 0.2);
  EXPECT_DOUBLE_EQ(runs[0].end, 0.4);
  EXPECT_DOUBLE_EQ(runs[1].start, 0.5);
  EXPECT_DOUBLE_EQ(runs[1].end, 0.7);
}

// Frame indices of the busy frames of a ring.
std::set<int> busyIndices(nkx::mm::FrameQueue& ring) {
  std::set<int> out;
  ring.forEach([&](const nkx::mm::Frame& f) {
    if (f.state >= nkx::mm::Frame::kReady) {
      int index = -1;
      std::memcpy(&index, f.data.data(), sizeof index);
      EXPECT_EQ(index, static_cast<int>(std::lround(f.t0 * SyntheticMedia::kFps)));
      out.insert(index);
    }
  });
  return out;
}

// Runs GL ticks at `time` until the ring holds every frame of the window
// [time, time + 1) of a 2 s looping source; false when it never does.
bool tickUntilCovered(SyntheticMedia& media, double time) {
  return waitUntil([&] {
    media.setRequests({{time, 1.0}});
    media.update(time);
    const std::set<int> have = busyIndices(media.videoRing());
    bool all = true;
    for (int k = 0; k < 10; ++k) {
      const int index = static_cast<int>(std::lround(std::fmod(time + k * 0.1, 2.0) * 10)) % 20;
      all = all && have.count(index) == 1;
    }
    return all;
  });
}

TEST(Media, DecodesAheadOfAMovingWindow) {
  corvane::Group root(nullptr, "root");
  SyntheticMedia media(&root, "media");
  ASSERT_TRUE(media.load(L"synthetic:2", {{"time", {{"loop", true}}}}));
  ASSERT_TRUE(media.start());
  ASSERT_TRUE(tickUntilCovered(media, 0.0));
  EXPECT_TRUE(media.glStarted());

  // Move on by 0.5 s: within 10 ticks the frames behind the window go.
  ASSERT_TRUE(tickUntilCovered(media, 0.5));
  for (int tick = 0; tick < 10; ++tick) {
    media.setRequests({{0.5, 1.0}});
    media.update(0.5);
  }
  const std::set<int> have = busyIndices(media.videoRing());
  // Frame 4 ends where the window starts, which still counts as touching it.
  for (int behind = 0; behind < 4; ++behind) EXPECT_EQ(have.count(behind), 0u) << behind;
  EXPECT_EQ(have.count(4), 1u);
  EXPECT_GT(media.releases.load(), 0);

  // Across the loop point the buffer is two runs: the end and the start.
  ASSERT_TRUE(tickUntilCovered(media, 1.5));
  for (int tick = 0; tick < 10; ++tick) {
    media.setRequests({{1.5, 1.0}});
    media.update(1.5);
  }
  const auto runs = Media::bufferRuns(media.videoRing());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NEAR(runs[0].start, 0.0, 1e-9);
  EXPECT_NEAR(runs[1].end, 2.0, 1e-9);
  // The frames after the wrap belong to the second turn of the loop.
  nkx::mm::Frame* wrapped = media.videoRing().findAt(0.25, nkx::mm::Frame::kReady);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_NEAR(wrapped->loopT0, 2.2, 1e-9);
  EXPECT_GT(jp::getDouble(media.values(), "video_buffer.b1.size", 0.0), 0.0);

  EXPECT_TRUE(media.stop(false));
  media.update(1.5);  // the GL side lets go
  EXPECT_FALSE(media.glStarted());
  EXPECT_EQ(media.workerState(), Media::kWorkerIdle);
}

TEST(Media, OneWorkerForManyStarts) {
  corvane::Group root(nullptr, "root");
  SyntheticMedia media(&root, "media");
  ASSERT_TRUE(media.load(L"synthetic:2", json::object()));
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        started.fetch_add(media.start() ? 1 : 0);
      } else {
        media.setPaused(0.0, false);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(waitUntil([&] { return media.workerState() == Media::kWorkerRunning; }));
  EXPECT_EQ(media.workerStarts.load(), 1);
  EXPECT_LE(started.load(), 1);
  EXPECT_FALSE(media.start());
  EXPECT_TRUE(media.isPlaying());
  EXPECT_TRUE(media.stop(false));
  EXPECT_FALSE(media.stop(false));  // not running any more
  // It can run again after a stop.
  ASSERT_TRUE(media.start());
  EXPECT_TRUE(waitUntil([&] { return media.workerState() == Media::kWorkerRunning; }));
  EXPECT_EQ(media.workerStarts.load(), 2);
}

TEST(Media, StopOfAWorkerThatNeverStarted) {
  corvane::Group root(nullptr, "root");
  SyntheticMedia media(&root, "media");
  ASSERT_TRUE(media.load(L"synthetic:2", json::object()));
  EXPECT_FALSE(media.stop(true));
  EXPECT_EQ(media.workerStarts.load(), 0);
}

// A decode that outlasts the stop: stop gives up and says so, the worker
// still runs, and destroying the media waits for it.
TEST(Media, SlowDecodeOutlastsStop) {
  corvane::Group root(nullptr, "root");
  auto media = std::make_unique<SyntheticMedia>(&root, "media");
  ASSERT_TRUE(media->load(L"synthetic:2", json::object()));
  media->setStopWait(2, 5);
  media->setRequests({{0.0, 1.0}});
  media->decodeDelayMs.store(200);
  ASSERT_TRUE(media->start());
  waitUntil([&] { return media->decodeCalls.load() > 0; });
  ASSERT_GT(media->decodeCalls.load(), 0);
  EXPECT_FALSE(media->stop(false));
  EXPECT_TRUE(media->workerAlive());
  // Its rings stay while the worker may still write them.
  EXPECT_FALSE(media->unload());
  EXPECT_EQ(media->videoRing().size(), 200u);
  media.reset();  // joins the worker
}

// The external audio overlay follows "audio.external-file" on each pass: made
// for an existing file, removed when the name is cleared or names nothing.
TEST(Media, AudioOverlayFollowsTheExternalFile) {
  static std::atomic<int> made{0};
  Media::setOverlayFactory([](Media* owner) -> std::unique_ptr<Media> {
    made.fetch_add(1);
    return std::make_unique<SyntheticMedia>(owner, "audio-overlay");
  });
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("corvane-overlay-" + std::to_string(::getpid()) + ".wav");
  { std::ofstream(file) << "x"; }

  corvane::Group root(nullptr, "root");
  SyntheticMedia media(&root, "media");
  ASSERT_TRUE(media.load(L"synthetic:2", json::object()));
  media.cycle();
  EXPECT_EQ(media.linkedMedia(), nullptr);

  struct Step {
    const char* name;
    std::string path;
    bool linked;
    int madeSoFar;
  };
  const Step steps[] = {
      {"an existing file", file.string(), true, 1},
      {"the same file again: no new overlay", file.string(), true, 1},
      {"cleared", "", false, 1},
      {"existing again", file.string(), true, 2},
      {"a missing file", file.string() + ".missing", false, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    jp::set(media.values(), "audio.external-file", step.path);
    media.update(0.0);  // the GL tick refreshes what the worker reads
    media.cycle();
    Media* overlay = media.linkedMedia();
    EXPECT_EQ(overlay != nullptr, step.linked);
    EXPECT_EQ(made.load(), step.madeSoFar);
    if (overlay != nullptr) {
      EXPECT_EQ(overlay->parent(), &media);
      EXPECT_TRUE(media.children().empty());  // held by the link, not a child
    }
  }
  Media::setOverlayFactory(nullptr);
  std::filesystem::remove(file);
}

}  // namespace

namespace {

// The project model reaches its media through the table the media library
// installs.
TEST(Media, ProjectModelOperations) {
  const corvane::project::e_media_ops& ops = corvane::project::mediaOps();
  ASSERT_NE(ops.setRequests, nullptr);
  ASSERT_NE(ops.getDuration, nullptr);
  corvane::Group root(nullptr, "root");
  SyntheticMedia media(&root, "media");
  ASSERT_TRUE(media.load(L"synthetic:10", {{"time-offset", 2.0}, {"duration", 8.0}}));
  ops.setRequests(media, {{3.0, 1.0}});
  EXPECT_EQ(media.requests(), (std::vector<Media::e_request>{{1.0, 1.0, 1.0}}));
  EXPECT_DOUBLE_EQ(ops.getTimeOffset(media), 2.0);
  EXPECT_DOUBLE_EQ(ops.getDuration(media), 8.0);
  // Objects of other kinds are left alone.
  ops.setRequests(root, {{3.0, 1.0}});
  EXPECT_DOUBLE_EQ(ops.getDuration(root), 0.0);
}

}  // namespace

namespace {

// Under an Engine a loaded media registers its "Frame dt" counter; the
// trash reaches it through the Engine's media operations.
TEST(Media, UnderTheEngine) {
  corvane::test::EngineSandbox sandbox;
  corvane::Engine engine("engine", sandbox.work, sandbox.documents);
  ASSERT_TRUE(engine.startPerf());
  auto* owner = engine.addChild<corvane::Group>("owner");
  auto* media = owner->addChild<SyntheticMedia>("media");
  EXPECT_FALSE(media->load(L"/movies/clip one.mov", json::object()));
  ASSERT_TRUE(media->load(L"synthetic:2", json::object()));
  EXPECT_EQ(media->findEngine(), &engine);
  ASSERT_NE(media->loadPerf(), nullptr);

  const corvane::Engine::e_media_ops ops = corvane::Engine::mediaOps();
  ASSERT_NE(ops.isRunning, nullptr);
  EXPECT_FALSE(ops.isRunning(*media));
  ASSERT_TRUE(media->start());
  waitUntil([&] { return ops.isRunning(*media); });
  EXPECT_TRUE(ops.isRunning(*media));
  EXPECT_TRUE(ops.stop(*media, false));
  ops.unload(*media);
  EXPECT_EQ(media->videoRing().size(), 0u);

  // Without an Engine above it a media has no counter.
  corvane::Group root(nullptr, "root");
  SyntheticMedia alone(&root, "media");
  ASSERT_TRUE(alone.load(L"synthetic:2", json::object()));
  EXPECT_EQ(alone.findEngine(), nullptr);
  EXPECT_EQ(alone.loadPerf(), nullptr);
}

}  // namespace
