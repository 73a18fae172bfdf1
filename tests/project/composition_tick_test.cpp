// The composition tick: which cue markers fire over successive ticks, the
// loop rule and its hold-back after a stamped seek, calibration markers,
// the decode windows handed to each media, and the free-running media.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/tick_media.h"
#include "project/timeline.h"
#include "project/track.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using project::Composition;
using project::Cue;
using project::CueList;
using project::Timeline;
using test::ProjectFixture;
using test::TickMedia;
using test::TickRecorder;

// The steady clock the compositions stamp and check seeks with.
double fakeNow = 1000.0;
// Tests the composition tick: which cue markers fire as ticks cross them, how marker actions
// pause, stop or jump the clock, the loop back once the last media ends, the hold-back after a
// stamped seek, the decode windows each media is asked for, free-running media and calibration
// markers. Each test builds a project fixture and adds a Timeline or CueList with markers and
// recording media. runSteps drives a composition from a small text script, addMarker gives each
// marker a custom action that logs its name, and firedMarkers reads those names back from the
// engine log in order. fakeNow acts as the steady clock whenever a test points a composition's
// clock at fakeClock, so the "clock" step moves the time that stamped seeks are checked against.
double fakeClock() { return fakeNow; }

// The defaults describe an active custom marker with action time 0. In the cases below only custom
// markers show up as fired, so a jump, pause or stop marker never appears in the result.
struct MarkerSpec {
  const char* name;
  double offset;
  const char* type = "custom";
  double actionTime = 0.0;
  bool active = true;
};

// A marker whose custom action leaves a log line naming it.
Cue* addMarker(Obj* parent, const MarkerSpec& spec) {
  auto* cue = parent->addChild<Cue>(spec.name);
  jp::set(cue->values(), "name", spec.name);
  jp::set(cue->values(), "time-offset", spec.offset);
  jp::set(cue->values(), "action.type", spec.type);
  jp::set(cue->values(), "action.time", spec.actionTime);
  // firedMarkers finds the marker by this "MSG> fired <name>" text inside the logged
  // processScriptLine call.
  jp::set(cue->values(), "action.code", fmt::format("MSG> fired {}", spec.name));
  jp::set(cue->values(), "active", spec.active);
  return cue;
}

// The markers whose script ran, in order.
std::vector<std::string> firedMarkers(const test::EngineSandbox& box) {
  std::vector<std::string> out;
  const std::string key = "[BEGIN] processScriptLine(MSG> fired ";
  for (const std::string& line : box.lines()) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const std::size_t from = at + key.size();
    // The name runs from the end of the key to the next ")", the closing parenthesis of the logged
    // call.
    out.push_back(line.substr(from, line.find(')', from) - from));
  }
  return out;
}

// Steps: "tick <engine time>", "play", "pause", "stop", "seek <t>" (no
// stamp), "stamp" (a user's seek stamp), "clock <steady seconds>".
void runSteps(Composition& comp, const std::string& steps) {
  std::istringstream in(steps);
  std::string op;
  // Steps are split on whitespace; tick, seek and clock each read the number that follows the
  // word.
  while (in >> op) {
    double value = 0.0;
    if (op == "tick" || op == "seek" || op == "clock") in >> value;
    if (op == "tick") comp.update(value);
    else if (op == "play") comp.play("");
    else if (op == "pause") comp.pause();
    else if (op == "stop") comp.stop();
    else if (op == "seek") comp.seek(value, 0);
    else if (op == "stamp") comp.stampSeek();
    else if (op == "clock") fakeNow = value;
    else FAIL() << "unknown step " << op;
  }
}

TEST(CompositionTick, MarkersFireOnceWhenCrossedWhilePlaying) {
  struct Case {
    const char* name;
    std::vector<MarkerSpec> markers;
    const char* steps;
    std::vector<std::string> fired;
    double finalTime;
  };
  // The first case ticks once while stopped, so the first playing tick at 5.1 moves time only to
  // 0.1 and crosses the marker at 0. In the jump case the tick at 1.5 crosses J at 1 and lands at
  // 20, so B at 1.2 is never tested, and the tick at 1.6 crosses C at 20. In the first hold-back
  // case the tick at 1.1 comes 0 s after the stamp and moves time from 3 to 3.1 without firing; by
  // the next tick the marker at 3 is already behind.
  const Case cases[] = {
      {"a marker at 0 fires on the first playing tick",
       {{"A", 0.0}}, "tick 5 play tick 5.1 tick 5.2", {"A"}, 0.2},
      {"a crossed marker fires once, also when a tick ends on it",
       {{"A", 0.5}}, "play tick 0.25 tick 0.5 tick 0.75 tick 1", {"A"}, 1.0},
      {"a marker passed over by a seek does not fire",
       {{"A", 5.0}}, "play tick 1 seek 10 tick 2 tick 3", {}, 12.0},
      {"a marker at the seek target fires on the next moving tick",
       {{"A", 10.0}}, "play tick 1 seek 10 tick 2 tick 3", {"A"}, 12.0},
      {"the next marker is tested against the time after a jump",
       {{"J", 1.0, "jump-to-time", 20.0}, {"B", 1.2}, {"C", 20.0}},
       "play tick 1.5 tick 1.6", {"C"}, 20.1},
      {"an inactive marker never fires",
       {{"A", 0.5, "custom", 0.0, false}}, "play tick 1 tick 2", {}, 2.0},
      {"a paused composition does not fire", {{"A", 1.0}},
       "play tick 0.5 pause tick 0.9 seek 1 tick 1.5 tick 2", {}, 1.0},
      {"a stopped composition does not fire", {{"A", 0.0}}, "tick 1 tick 2 seek 0 tick 3", {},
       0.0},
      {"no marker within 0.25 s after a stamped seek",
       {{"A", 3.0}}, "play tick 1 clock 1000 stamp seek 3 tick 1.1 clock 1000.3 tick 1.2", {},
       3.2},
      {"a marker at a stamped seek target fires once the hold-back is over",
       {{"A", 3.0}}, "play tick 1 clock 1000 stamp seek 3 clock 1000.3 tick 1.1", {"A"}, 3.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // fakeNow is reset for each case, because the clock steps of earlier cases move it.
    fakeNow = 1000.0;
    ProjectFixture f(test::single());
    auto* tl = f.project->addChild<Timeline>("comp1");
    tl->clock = &fakeClock;
    // The stamp lies 10 s in the past, so the hold-back only matters after a "stamp" step.
    tl->lastSeekStamp = fakeNow - 10.0;
    for (const MarkerSpec& m : c.markers) addMarker(tl, m);
    runSteps(*tl, c.steps);
    EXPECT_EQ(firedMarkers(f.box), c.fired);
    EXPECT_NEAR(tl->time.load(), c.finalTime, 1e-9);
  }
}

// A project that plays as soon as it is loaded (the start-up show) is
// played before its compositions first tick, long after the engine's clock
// started: the show still starts at its beginning, and its first marker
// fires when the show reaches it, not at once.
TEST(CompositionTick, PlayedBeforeItsFirstTickTheClockStartsWhereItWasSet) {
  fakeNow = 1000.0;
  ProjectFixture f(test::single());
  // The engine time is set before any composition ticks.
  f.engine.engineTime = 100.0;  // the GL thread's latest frame
  auto* tl = f.project->addChild<Timeline>("comp1");
  tl->clock = &fakeClock;
  tl->lastSeekStamp = fakeNow - 10.0;
  addMarker(tl, {"A", 1.0});
  auto* seeked = f.project->addChild<Timeline>("comp2");
  seeked->seek(5.0, 0);
  runSteps(*tl, "play tick 100.25");
  seeked->play("");
  // The tick at 100.25 gives 0.25, so the clock counted from the engine time 100 when play was
  // called, not from this tick.
  EXPECT_NEAR(tl->time.load(), 0.25, 1e-9);
  EXPECT_TRUE(firedMarkers(f.box).empty());
  runSteps(*tl, "tick 101.5");
  seeked->update(101.5);
  EXPECT_NEAR(tl->time.load(), 1.5, 1e-9);
  EXPECT_EQ(firedMarkers(f.box), std::vector<std::string>{"A"});
  // The expected 6.5 is the seek position 5 plus 101.5 − 100: seeked was played after tl's tick
  // yet also counts from the engine time.
  EXPECT_NEAR(seeked->time.load(), 6.5, 1e-9);
}

TEST(CompositionTick, MarkerActionsStopAndPauseTheClock) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  addMarker(tl, {"P", 1.0, "pause"});
  // The stop marker sits inside a track and still acts on the timeline.
  addMarker(tl->addChild<project::Track>("track1"), {"S", 2.0, "stop"});
  runSteps(*tl, "play tick 1.5");
  EXPECT_EQ(tl->state.load(), Composition::kPaused);
  // The pause keeps the tick's time 1.5 rather than moving back to the marker's 1.0.
  EXPECT_NEAR(tl->time.load(), 1.5, 1e-9);
  runSteps(*tl, "play tick 2.5");
  EXPECT_EQ(tl->state.load(), Composition::kStopped);
  EXPECT_EQ(tl->time.load(), 0.0);
  // The stop marker rewinds both time and prevTime to 0.
  EXPECT_EQ(tl->prevTime.load(), 0.0);
}

TEST(CompositionTick, LoopJumpsBackOnceTheLastMediaHasEnded) {
  TickRecorder recorder;
  fakeNow = 1000.0;
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  tl->clock = &fakeClock;
  tl->lastSeekStamp = fakeNow - 10.0;
  jp::set(tl->values(), "loop", true);
  // a runs from 0 for 12 s and b from 8 for 12 s, so b is the last to end, at 20.
  auto* a = tl->addChild<TickMedia>("a");
  jp::set(a->values(), "duration", 12.0);
  auto* b = tl->addChild<project::Track>("t")->addChild<TickMedia>("b");
  b->timeOffset = 8.0;
  jp::set(b->values(), "duration", 12.0);
  auto* still = tl->addChild<TickMedia>("still");  // no length: its start only
  still->timeOffset = 30.0;

  runSteps(*tl, "play tick 19.9");
  EXPECT_NEAR(tl->time.load(), 19.9, 1e-9);
  TickRecorder::take();
  runSteps(*tl, "tick 20");
  // The tick that reaches 20 jumps back to 0 and resyncs all three media, in child order.
  EXPECT_EQ(tl->time.load(), 0.0);
  EXPECT_EQ(TickRecorder::take("resync"),
            (std::vector<std::string>{"a resync 0", "b resync 0", "still resync 0"}));

  // A user's seek past the end: the loop waits out the hold-back.
  runSteps(*tl, "stamp seek 25 clock 1000.2 tick 20.1");
  // This tick comes 0.2 s after the stamp, inside the 0.25 s hold-back, so time runs on to 25.1
  // past the end.
  EXPECT_NEAR(tl->time.load(), 25.1, 1e-9);
  runSteps(*tl, "clock 1000.3 tick 20.2");
  // At 0.3 s after the stamp the hold-back is over and this tick loops.
  EXPECT_EQ(tl->time.load(), 0.0);

  // Paused and not looping timelines stay where they are.
  runSteps(*tl, "seek 21 pause tick 20.3");
  EXPECT_EQ(tl->time.load(), 21.0);
  jp::set(tl->values(), "loop", false);
  runSteps(*tl, "play tick 20.4");
  // Not looping, time simply goes on from 21 by the 0.1 s tick gap.
  EXPECT_NEAR(tl->time.load(), 21.1, 1e-9);
}

// Each case seeks while stopped, so the single tick leaves time in place; the media then reports
// its requested windows as {start,length} pairs, followed by its update at that time.
TEST(CompositionTick, DecodeWindows) {
  struct Case {
    const char* name;
    std::vector<MarkerSpec> markers;
    double time;
    double bufferSize;
    const char* windows;
  };
  // Traced for the worked example: at 9.5 with a 3 s buffer, the first window runs 0.5 s up to J1
  // at 10, and J1 jumps to 2, where the remaining 2.5 s form the second window. J2 at 12 is not
  // reached, since 2 + 2.5 = 4.5. A jump to a marker continues at that marker's offset: 0.25 s up
  // to 10, then 0.75 s from K at 3. From 5 a 1 s window ends at 6, before J at 10.
  const Case cases[] = {
      {"no jumps", {}, 4.25, 1.0, "m setRequests {4.25,1}"},
      {"the worked example", {{"J1", 10.0, "jump-to-time", 2.0}, {"J2", 12.0, "jump-to-time", 0.0}},
       9.5, 3.0, "m setRequests {9.5,0.5} {2,2.5}"},
      {"a jump to another marker", {{"J", 10.0, "jump-to-cue"}, {"K", 3.0, "pause"}}, 9.75, 1.0,
       "m setRequests {9.75,0.25} {3,0.75}"},
      {"a jump beyond the window", {{"J", 10.0, "jump-to-time", 2.0}}, 5.0, 1.0,
       "m setRequests {5,1}"},
      {"no length, no window", {{"J", 10.0, "jump-to-time", 2.0}}, 9.5, 0.0, "m setRequests"},
      {"inactive markers add no jump", {{"J", 10.0, "jump-to-time", 2.0, false}}, 9.5, 3.0,
       "m setRequests {9.5,3}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickRecorder recorder;
    ProjectFixture f(test::single());
    auto* tl = f.project->addChild<Timeline>("comp1");
    for (const MarkerSpec& m : c.markers) {
      Cue* cue = addMarker(tl, m);
      // A jump-to-cue marker names its target marker through action.id.
      if (std::string(m.type) == "jump-to-cue") jp::set(cue->values(), "action.id", "K");
    }
    auto* m = tl->addChild<TickMedia>("m");
    jp::set(m->values(), "buffer.size", c.bufferSize);
    tl->seek(c.time, 0);
    TickRecorder::take();
    tl->update(1.0);
    EXPECT_EQ(TickRecorder::take(),
              (std::vector<std::string>{c.windows, fmt::format("m update {}", c.time)}));
  }
}

TEST(CompositionTick, AJumpJustBeforeItsTargetDoesNotSpin) {
  TickRecorder recorder;
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  // J jumps to just below its own offset, so following the jump meets J again almost at once; the
  // window list must stay at most 16 long and still start with the 0.5 s up to J.
  addMarker(tl, {"J", 10.0, "jump-to-time", 10.0 - 1e-9});
  auto* m = tl->addChild<TickMedia>("m");
  tl->seek(9.5, 0);
  tl->update(1.0);
  ASSERT_FALSE(m->windows.empty());
  EXPECT_LE(m->windows.size(), 16u);
  EXPECT_EQ(m->windows[0].start, 9.5);
  EXPECT_EQ(m->windows[0].length, 0.5);
}

TEST(CompositionTick, CueListsPrebufferOnlyWhenStopped) {
  TickRecorder recorder;
  ProjectFixture f(test::single());
  auto* list = f.project->addChild<CueList>("list1");
  list->addChild<TickMedia>("i1");
  list->addChild<TickMedia>("i2");
  // While stopped, only the first item is asked for a window {0,1}; every item is still updated at
  // 0.
  list->update(1.0);
  EXPECT_EQ(TickRecorder::take(), (std::vector<std::string>{"i1 setRequests {0,1}",
                                                            "i1 update 0", "i2 update 0"}));
  list->play("");
  TickRecorder::take();
  list->update(2.0);
  // Once playing, the list asks for no windows at all.
  EXPECT_EQ(TickRecorder::take("setRequests"), std::vector<std::string>{});
  // An empty cue list has nothing to prebuffer.
  auto* empty = f.project->addChild<CueList>("list2");
  // A cue list without items still ticks and returns true.
  EXPECT_TRUE(empty->update(3.0));
}

TEST(CompositionTick, FreeRunningMediaAnchorOnTheEngineClock) {
  TickRecorder recorder;
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  auto* m = tl->addChild<TickMedia>("m");
  jp::set(m->values(), "freerun", true);
  jp::set(m->values(), "duration", 4.0);
  jp::set(m->values(), "buffer.size", 0.5);

  // Stopped: reset to 0 on every tick.
  m->freerun = {3.0, 7.0, true};
  tl->update(100.0);
  EXPECT_EQ(TickRecorder::take("m "), (std::vector<std::string>{
                                          "m resetFreerun", "m setRequests {0,0.5}", "m update 0"}));
  EXPECT_FALSE(m->freerun.anchored);

  // Playing, inside its span: anchored once, then it runs from the anchor
  // whatever the timeline's time does.
  tl->play("");
  // A local time of 0.5 lies within the 4 s duration.
  m->localTime = 0.5;
  tl->update(101.0);
  EXPECT_TRUE(m->freerun.anchored);
  EXPECT_EQ(m->freerun.anchor, 101.0);
  EXPECT_EQ(TickRecorder::take("setRequests"), std::vector<std::string>{"m setRequests {0,0.5}"});
  tl->seek(0.0, 0);
  tl->update(106.5);
  EXPECT_EQ(m->freerun.anchor, 101.0);
  // 106.5 − 101 = 5.5 s since the anchor, less the 4 s duration, gives the start 1.5; the seek to
  // 0 moved neither the anchor nor this window.
  EXPECT_EQ(TickRecorder::take("setRequests"), std::vector<std::string>{"m setRequests {1.5,0.5}"});

  // Outside its span: reset.
  m->localTime = 4.0;
  tl->update(107.0);
  EXPECT_FALSE(m->freerun.anchored);
  EXPECT_EQ(TickRecorder::take("m setRequests"), std::vector<std::string>{"m setRequests {0,0.5}"});
}

TEST(CompositionTick, CalibrationMarkersNameTheScreensTarget) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  const std::vector<project::Screen*> screens = f.project->getChildren<project::Screen>();
  ASSERT_FALSE(screens.empty());
  Cue* early = addMarker(tl, {"C1", 1.0, "calibration"});
  jp::set(early->values(), "action.zwf", "$[corvane]/a.zwf");
  // action.zwf carries a "$[corvane]" prefix here, while the later marker gives a plain path.
  jp::set(early->values(), "action.screen", "no-such-screen");  // the first screen then
  Cue* late = addMarker(tl, {"C2", 2.0, "calibration"});
  jp::set(late->values(), "action.zwf", "/shows/b.zwf");
  jp::set(late->values(), "action.screen", "$[screens]/" + screens.front()->name());

  tl->seek(0.5, 0);
  tl->update(1.0);
  const std::string before = jp::getString(screens.front()->values(), "zwf-ext", "");
  // At 0.5 neither marker has been reached, so the screen holds no a.zwf.
  EXPECT_EQ(before.find("a.zwf"), std::string::npos);

  // Paused at 1.5: only the first has come; at 2.5 the later in order wins.
  tl->seek(1.5, 0);
  tl->update(1.1);
  const std::string first = jp::getString(screens.front()->values(), "zwf-ext", "");
  EXPECT_TRUE(first.ends_with("/a.zwf")) << first;
  // The "$[corvane]" prefix is expanded before the path reaches the screen.
  EXPECT_EQ(first.find("$[corvane]"), std::string::npos) << first;
  tl->seek(2.5, 0);
  tl->update(1.2);
  // At 2.5 both markers lie behind the time, and C2's path is the one that remains.
  EXPECT_EQ(jp::getString(screens.front()->values(), "zwf-ext", ""), "/shows/b.zwf");
}

TEST(CompositionTick, WithoutAProjectOnlyTheTickTimeMoves) {
  ProjectFixture f(test::single());
  // The timeline has a null parent, so even a playing one only records the tick time.
  Timeline loose(nullptr, "loose");
  loose.state = Composition::kPlaying;
  EXPECT_FALSE(loose.update(5.0));
  EXPECT_EQ(loose.lastTickTime.load(), 5.0);
  EXPECT_EQ(loose.time.load(), 0.0);
}

}  // namespace
}  // namespace corvane
