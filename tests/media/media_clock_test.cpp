// A media's clock: play, pause and resync, the times of a tick, the pull of
// a free-running media's sound, and the cue states of cue-list items moving
// from cue to cue (crossfade, fade to black, none) on simulated ticks.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "media_rig.h"
#include "project/timeline.h"

namespace {

using corvane::json;
using corvane::Media;
using corvane::test::addMedia;
using corvane::test::CueRig;
using corvane::test::TestMedia;
namespace jp = nkx::jpath;
namespace project = corvane::project;

double takeAudio(Media& m) {
  double p = -1000.0;
  return m.takePostedAudioPosition(p) ? p : -1000.0;
}

TEST(MediaClock, PlayPauseResync) {
  corvane::Group root(nullptr, "root");
  auto* timeline = root.addChild<project::Timeline>("comp1");
  TestMedia* m = addMedia(*timeline, "media1", 10.0, {{"time-offset", 2.0}});
  EXPECT_TRUE(m->isPaused());
  EXPECT_TRUE(m->play(5.0));
  EXPECT_TRUE(m->isPlaying());
  EXPECT_TRUE(m->workerAlive());         // play starts the worker
  EXPECT_DOUBLE_EQ(takeAudio(*m), 3.0);  // composition 5 s is media 3 s
  EXPECT_DOUBLE_EQ(m->audioPosition(), 3.0);
  EXPECT_TRUE(m->pause(6.0));
  EXPECT_TRUE(m->isPaused());
  EXPECT_DOUBLE_EQ(takeAudio(*m), -1000.0);  // a pause keeps the position

  EXPECT_TRUE(m->resync(9.0));
  EXPECT_DOUBLE_EQ(m->audioPosition(), 7.0);  // the waiting post first
  EXPECT_DOUBLE_EQ(takeAudio(*m), 7.0);

  // A free-running media keeps its position.
  jp::set(m->values(), "freerun", true);
  EXPECT_TRUE(m->resync(1.0));
  EXPECT_DOUBLE_EQ(takeAudio(*m), -1000.0);

  // A timeline media that stops goes back to its start, paused.
  jp::set(m->values(), "freerun", false);
  m->play(4.0);
  takeAudio(*m);
  EXPECT_TRUE(m->stopPlayback(false));
  EXPECT_TRUE(m->isPaused());
  EXPECT_EQ(m->cueState(), 0);
  EXPECT_DOUBLE_EQ(takeAudio(*m), -2.0);
}

TEST(MediaClock, TickTimes) {
  corvane::Group root(nullptr, "root");
  auto* timeline = root.addChild<project::Timeline>("comp1");
  timeline->state = project::Composition::kPlaying;
  TestMedia* m = addMedia(*timeline, "media1", 10.0, {{"time-offset", 2.0}});
  m->clockStep(7.5);
  EXPECT_DOUBLE_EQ(m->tickTime(), 7.5);
  EXPECT_DOUBLE_EQ(m->envelopeTime(), 5.5);
  EXPECT_DOUBLE_EQ(m->playTime(), 5.5);
  EXPECT_DOUBLE_EQ(jp::getDouble(m->values(), "play_time", 0.0), 5.5);
  EXPECT_EQ(m->cueState(), 0);  // no start requests outside a cue list
  EXPECT_TRUE(m->requests().empty());
}

TEST(MediaClock, FreerunPull) {
  corvane::Group root(nullptr, "root");
  auto* timeline = root.addChild<project::Timeline>("comp1");
  timeline->state = project::Composition::kPlaying;
  TestMedia* m = addMedia(*timeline, "media1", 10.0, {{"freerun", true}, {"time-offset", 2.0}});
  m->storeAudioPosition(0.0);
  m->clockStep(7.0);
  EXPECT_DOUBLE_EQ(m->playTime(), 0.0);  // not running yet
  EXPECT_DOUBLE_EQ(takeAudio(*m), -1000.0);

  m->setFreerun(true, 100.0, 3.0);
  m->clockStep(7.0);
  EXPECT_DOUBLE_EQ(m->playTime(), 3.0);
  EXPECT_DOUBLE_EQ(m->envelopeTime(), 5.0);
  EXPECT_DOUBLE_EQ(takeAudio(*m), 3.0);  // drifted by 3 s: pulled

  struct Row {
    double audio;
    bool pulled;
  };
  for (const Row& row : {Row{3.05, false}, Row{2.95, false}, Row{3.06, true}, Row{2.9, true}}) {
    m->storeAudioPosition(row.audio);
    m->clockStep(7.0);
    EXPECT_EQ(takeAudio(*m) == 3.0, row.pulled) << row.audio;
  }
  // A stopped composition holds a free-running media at 0.
  timeline->state = project::Composition::kStopped;
  m->clockStep(7.0);
  EXPECT_DOUBLE_EQ(m->playTime(), 0.0);
  m->resetFreerun();
  EXPECT_FALSE(m->freerunRunning());
  EXPECT_DOUBLE_EQ(takeAudio(*m), 0.0);
}

TEST(MediaClock, AudioGainClamp) {
  corvane::Group root(nullptr, "root");
  TestMedia* m = addMedia(root, "media1", 10.0);
  for (const auto& [in, out] : {std::pair{12.0, 10.0f}, std::pair{-1.0, 0.0f}, std::pair{0.5, 0.5f}}) {
    m->setAudioGain(in);
    EXPECT_FLOAT_EQ(m->audioGain(), out) << in;
  }
}

// Three cues of 10 s started on cue-list seconds, ticked every 0.5 s.
TEST(MediaClock, CueStates) {
  struct Step {
    double t;
    std::vector<int> states;
    std::vector<double> fades;  // getFade at each cue's envelope time (idle: unused)
  };
  struct Case {
    const char* type;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // Crossfade of 2 s: the next cue starts as this one begins to leave.
      {"crossfade",
       {{0.0, {1, 0, 0}, {0.0, 0.0, 0.0}},
        {7.5, {1, 0, 0}, {1.0, 0.0, 0.0}},
        {8.0, {2, 1, 0}, {1.0, 0.0, 0.0}},
        {9.0, {2, 1, 0}, {0.5, 0.5, 0.0}},
        {10.0, {0, 1, 0}, {0.0, 1.0, 0.0}},
        {16.0, {0, 2, 1}, {0.0, 1.0, 0.0}},
        {18.0, {0, 0, 1}, {0.0, 0.0, 1.0}},
        {24.0, {0, 0, 2}, {0.0, 0.0, 1.0}},
        {26.0, {0, 0, 0}, {0.0, 0.0, 0.0}}}},
      // Fade to black, in 1 s and out 2 s: the next cue waits for the black.
      {"fadetoblack",
       {{0.0, {1, 0, 0}, {0.0, 0.0, 0.0}},
        {0.5, {1, 0, 0}, {0.5, 0.0, 0.0}},
        {8.0, {2, 0, 0}, {1.0, 0.0, 0.0}},
        {9.0, {2, 0, 0}, {0.5, 0.0, 0.0}},
        {10.0, {0, 1, 0}, {0.0, 0.0, 0.0}},
        {10.5, {0, 1, 0}, {0.0, 0.5, 0.0}}}},
      // No fade: the cue ends at its duration and the next one starts.
      {"none",
       {{0.0, {1, 0, 0}, {1.0, 0.0, 0.0}},
        {9.5, {1, 0, 0}, {1.0, 0.0, 0.0}},
        {10.0, {0, 1, 0}, {0.0, 1.0, 0.0}},
        {30.0, {0, 0, 0}, {0.0, 0.0, 0.0}}}},
  };
  for (const Case& c : cases) {
    CueRig rig(3, {{"fade", {{"type", c.type}, {"in_time", 1.0}, {"out_time", 2.0},
                             {"cross_time", 2.0}}}});
    rig.cues[0]->requestStart(true, 0.0);
    std::size_t next = 0;
    for (int i = 0; i <= 60 && next < c.steps.size(); ++i) {
      const double t = i * 0.5;
      rig.tick(t);
      if (t != c.steps[next].t) continue;
      const Step& step = c.steps[next++];
      EXPECT_EQ(rig.states(), step.states) << c.type << " at " << t;
      for (std::size_t k = 0; k < rig.cues.size(); ++k) {
        TestMedia* m = rig.cues[k];
        if (m->cueState() == Media::kCueIdle) continue;  // not drawn, paused
        EXPECT_NEAR(m->getFade(m->envelopeTime()), step.fades[k], 1e-9)
            << c.type << " cue " << k + 1 << " at " << t;
      }
    }
    EXPECT_EQ(next, c.steps.size()) << c.type;
  }
}

TEST(MediaClock, ActiveCueDecodesAheadForTheNext) {
  CueRig rig(2, {{"fade", {{"type", "none"}}}, {"buffer", {{"size", 2.0}}}});
  rig.cues[0]->requestStart(true, 0.0);
  rig.tick(3.0);
  // This cue asks for {now, buffer}, the next one for its first seconds.
  EXPECT_EQ(rig.cues[0]->requests(), (std::vector<Media::e_request>{{0.0, 2.0, 0.0}}));
  EXPECT_EQ(rig.cues[1]->requests(), (std::vector<Media::e_request>{{0.0, 2.0, 0.0}}));
  EXPECT_DOUBLE_EQ(jp::getDouble(rig.cues[1]->values(), "time-offset", -1.0), 0.0);
  rig.tick(4.0);
  EXPECT_EQ(rig.cues[0]->requests(), (std::vector<Media::e_request>{{1.0, 2.0, 1.0}}));
}

TEST(MediaClock, LastCueStartsTheFirstOnlyWithLoop) {
  for (const bool loop : {false, true}) {
    CueRig rig(2, {{"fade", {{"type", "none"}}}});
    jp::set(rig.list->values(), "loop", loop);
    rig.cues[1]->requestStart(true, 0.0);
    rig.tick(0.0);
    rig.tick(10.0);  // the last cue ends; a start waits for the next tick
    rig.tick(10.5);
    EXPECT_EQ(rig.states(), (std::vector<int>{loop ? 1 : 0, 0})) << loop;
  }
}

TEST(MediaClock, StopWithAndWithoutFadeOut) {
  CueRig rig(1, {{"fade", {{"type", "fadetoblack"}, {"out_time", 2.0}}}});
  TestMedia* m = rig.cues[0];
  m->requestStart(true, 0.0);
  rig.tick(1.0);
  ASSERT_TRUE(m->isPlaying());
  m->stopPlayback(false);
  EXPECT_EQ(m->cueState(), 2);
  EXPECT_TRUE(m->isPlaying());  // plays out its fade
  rig.tick(2.0);
  EXPECT_EQ(m->cueState(), 2);
  rig.tick(3.0);
  EXPECT_EQ(m->cueState(), 0);
  EXPECT_TRUE(m->isPaused());

  jp::set(m->values(), "fade.out_time", 0.0);
  m->requestStart(true, 0.0);
  rig.tick(4.0);
  m->stopPlayback(false);  // no fade-out: at once
  EXPECT_EQ(m->cueState(), 0);
  EXPECT_TRUE(m->isPaused());
}

// Start requests, stops and resyncs come from the threads that drive the
// compositions while the GL thread ticks and an audio thread takes the
// posted positions; nothing of a request is lost or torn.
TEST(MediaClock, HandOffsBetweenThreads) {
  CueRig rig(1, {{"fade", {{"type", "none"}}}});
  TestMedia* m = rig.cues[0];
  std::atomic<bool> done{false};
  std::thread audio([&] {
    double p = 0.0;
    while (!done.load()) {
      if (m->takePostedAudioPosition(p)) m->storeAudioPosition(p + 0.001);
      std::this_thread::yield();
    }
  });
  // Like the render lock: the tick and the controlling threads share the
  // tree; the audio thread does not take it.
  std::mutex tree;
  std::thread control([&] {
    for (int i = 0; i < 300; ++i) {
      std::lock_guard<std::mutex> guard(tree);
      m->requestStart(true, 0.5);
      m->resync(i * 0.01);
      if (i % 3 == 0) m->stopPlayback(i % 2 == 0);
    }
    done.store(true);
  });
  for (int i = 0; i < 2000 && !done.load(); ++i) {
    std::lock_guard<std::mutex> guard(tree);
    rig.tick(i * 0.01);
  }
  control.join();
  audio.join();
  // The last request is carried out by the next tick.
  m->requestStart(true, 0.5);
  rig.tick(100.0);
  EXPECT_EQ(m->cueState(), 1);
  EXPECT_DOUBLE_EQ(m->fadeInOverride(), 0.5);
  EXPECT_DOUBLE_EQ(jp::getDouble(m->values(), "time-offset", 0.0), 100.0);
}

}  // namespace
