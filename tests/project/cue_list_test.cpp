// Cue lists: what each transport operation and gotoCue asks of the items
// in each state, resuming after a pause, the status values and texts from
// the playing cue, and the item lookups.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "project/cue_list.h"
#include "project/project_fixture.h"
#include "project/tick_media.h"
#include "project/timeline.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using project::Composition;
using project::CueList;
using test::ProjectFixture;
using test::TickMedia;
using test::TickRecorder;

using Calls = std::vector<std::string>;

// Tests cue lists: the calls each transport operation and gotoCue makes on the items in each
// state, resuming after a pause, the status texts and values taken from the playing cue, and the
// item lookups. ListFixture builds a project with list1 holding three recording media, i1 to i3,
// and arrange puts the list into a given state with one item marked as the playing cue.
// TickRecorder collects the calls the items receive, so each case compares the list of calls with
// the expected one. arrange empties the recorder, so only calls made by the operation under test
// are compared.
struct ListFixture {
  ListFixture() {
    list = f.project->addChild<CueList>("list1");
    for (const char* n : {"i1", "i2", "i3"}) items.push_back(list->addChild<TickMedia>(n));
  }
  // The list in state s with item `playing` (1-based, 0 none) as the cue.
  void arrange(std::int32_t s, int playing) {
    list->state = s;
    if (playing > 0) {
      TickMedia* m = items[static_cast<std::size_t>(playing - 1)];
      // A cueState of 1 marks the playing cue; getCurrentMedia and the status tests read the same
      // field.
      m->cueState = 1;
      m->playing = s == Composition::kPlaying;
      m->paused = s == Composition::kPaused;
    }
    // Clears any calls recorded while the fixture was built.
    TickRecorder::take();
  }
  TickRecorder recorder;
  ProjectFixture f{test::single()};
  CueList* list = nullptr;
  std::vector<TickMedia*> items;
};

TEST(CueList, TransitionTable) {
  struct Case {
    const char* name;
    std::int32_t state;
    int playing;
    const char* op;  // "play:<ref>", "goto:<n>" (0: none, 9: foreign), "pause", "stop"
    Calls calls;
    std::int32_t after;
  };
  constexpr std::int32_t S = Composition::kStopped;
  constexpr std::int32_t P = Composition::kPlaying;
  constexpr std::int32_t Z = Composition::kPaused;
  // In a playing list, goto fades out the other items (stopPlayback false); in a paused list it
  // stops them at once (true). Going to nothing, or to an item of another list, stops every item.
  // stop also resyncs each item to 0. A play reference out of range starts no item but still
  // leaves the list playing.
  const Case cases[] = {
      {"play from stopped starts the first item", S, 0, "play:", {"i1 requestStart true 0"}, P},
      {"play cue 3 starts it alone", S, 0, "play:cue 3", {"i3 requestStart true 0"}, P},
      {"play a cue out of range starts nothing", S, 0, "play:9", {}, P},
      {"play while playing asks nothing", P, 2, "play:", {}, P},
      {"play while paused resumes the playing cue", Z, 2, "play:", {"i2 requestStart false 0"}, P},
      {"goto on a playing list fades the others",
       P, 1, "goto:2",
       {"i1 stopPlayback false", "i2 requestStart true 0", "i3 stopPlayback false"}, P},
      {"goto on a paused list stops the others at once",
       Z, 1, "goto:3",
       {"i1 stopPlayback true", "i2 stopPlayback true", "i3 requestStart true 0"}, P},
      {"goto on a stopped list starts the clock",
       S, 0, "goto:1",
       {"i1 requestStart true 0", "i2 stopPlayback false", "i3 stopPlayback false"}, P},
      {"goto nothing stops every item",
       P, 2, "goto:0",
       {"i1 stopPlayback false", "i2 stopPlayback false", "i3 stopPlayback false"}, P},
      {"goto an item of another list stops every item",
       P, 2, "goto:9",
       {"i1 stopPlayback false", "i2 stopPlayback false", "i3 stopPlayback false"}, P},
      {"pause pauses the playing cue", P, 2, "pause", {"i2 pauseNow"}, Z},
      {"pause when paused asks nothing", Z, 2, "pause", {}, Z},
      {"stop stops and rewinds every item",
       P, 1, "stop",
       {"i1 stopPlayback true", "i1 resync 0", "i2 stopPlayback true", "i2 resync 0",
        "i3 stopPlayback true", "i3 resync 0"}, S},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListFixture lf;
    // x1 belongs to list2 and serves as the foreign goto target 9.
    auto* other = lf.f.project->addChild<CueList>("list2")->addChild<TickMedia>("x1");
    lf.arrange(c.state, c.playing);
    const std::string op = c.op;
    if (op.starts_with("play:")) {
      // play returns true in every case, even when the reference matches no item.
      EXPECT_TRUE(lf.list->play(op.substr(5)));
    } else if (op.starts_with("goto:")) {
      const int n = std::stoi(op.substr(5));
      Obj* target = n == 9 ? other : n == 0 ? nullptr : lf.items[static_cast<std::size_t>(n - 1)];
      EXPECT_TRUE(lf.list->gotoCue(target));
    } else if (op == "pause") {
      EXPECT_TRUE(lf.list->pause());
    } else if (op == "stop") {
      EXPECT_TRUE(lf.list->stop());
    }
    EXPECT_EQ(TickRecorder::take(), c.calls);
    EXPECT_EQ(lf.list->state.load(), c.after);
  }
}

TEST(CueList, PauseThenPlayResumesTheSameItem) {
  ListFixture lf;
  lf.list->update(10.0);
  lf.list->gotoCue(lf.items[1]);
  // gotoCue on the stopped list started the clock at the tick of 10, so the tick at 11 gives time
  // 1.
  lf.list->update(11.0);
  EXPECT_EQ(lf.list->getCurrentMedia(), lf.items[1]);
  EXPECT_EQ(lf.list->time.load(), 1.0);
  lf.list->pause();
  // The paused list does not advance across this tick.
  lf.list->update(15.0);
  TickRecorder::take();
  lf.list->play("");
  EXPECT_EQ(TickRecorder::take(), (Calls{"i2 requestStart false 0"}));
  EXPECT_EQ(lf.list->getCurrentMedia(), lf.items[1]);
  lf.list->update(16.0);
  // 1 + (16 − 15) = 2: the gap spent paused is not counted.
  EXPECT_EQ(lf.list->time.load(), 2.0);  // the clock went on from where it was
}

TEST(CueList, StatusFromThePlayingCue) {
  struct Case {
    const char* name;
    double duration;
    bool next;
    int cueState;
    const char* lb;
    const char* rb;
  };
  // Traced for the first case: 30 s of duration less a play time of 12.5 leaves 17.5, shown as
  // "00:00:17.50", and "Next cue" appears because a next item exists. Without a next item or a
  // duration, or when the item is fading (cueState 2), both texts are empty.
  const Case cases[] = {
      {"with a next item", 30.0, true, 1, "Next cue", "00:00:17.50"},
      {"the last item without loop", 30.0, false, 1, "", ""},
      {"no duration", 0.0, true, 1, "", ""},
      {"a fading item is not the playing cue", 30.0, true, 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListFixture lf;
    TickMedia* item = lf.items[0];
    item->cueState = c.cueState;
    item->playTime = 12.5;
    item->nextCue = c.next ? lf.items[1] : nullptr;
    jp::set(item->values(), "duration", c.duration);
    // The list's own time is set to 99 so that the fallback can be told apart from the cue's 12.5.
    lf.list->state = Composition::kPaused;
    lf.list->time = 99.0;
    const json status = lf.list->getStatus();
    EXPECT_EQ(status["lb-text"], c.lb);
    EXPECT_EQ(status["rb-text"], c.rb);
    EXPECT_EQ(status["status"], "pause");
    EXPECT_TRUE(status["cues"].is_null());

    lf.list->setStatusValues();
    const bool playingCue = c.cueState == 1;
    EXPECT_EQ(lf.list->statusTime.load(), playingCue ? 12.5 : 99.0);
    // The expected frames are 60 times the time in each case: 12.5 gives 750 and 99 gives 5940.
    EXPECT_EQ(lf.list->statusFrame.load(), playingCue ? 750 : 5940);
    EXPECT_EQ(lf.list->statusDuration.load(), playingCue ? c.duration : 0.0);
  }
}

TEST(CueList, NonFinitePlayTimeGivesNoTextAndASaturatedFrame) {
  ListFixture lf;
  lf.items[0]->cueState = 1;
  lf.items[0]->nextCue = lf.items[1];
  jp::set(lf.items[0]->values(), "duration", 30.0);
  // An infinite play time gives an empty text and saturates the frame at the int32 maximum; NaN
  // gives frame 0.
  lf.items[0]->playTime = std::numeric_limits<double>::infinity();
  EXPECT_EQ(lf.list->getStatus()["rb-text"], "");
  lf.list->setStatusValues();
  EXPECT_EQ(lf.list->statusFrame.load(), std::numeric_limits<std::int32_t>::max());
  lf.items[0]->playTime = std::numeric_limits<double>::quiet_NaN();
  lf.list->setStatusValues();
  EXPECT_EQ(lf.list->statusFrame.load(), 0);
}

TEST(CueList, ItemLookups) {
  ListFixture lf;
  auto* foreign = lf.f.project->addChild<project::Timeline>("tl")->addChild<TickMedia>("x");
  lf.list->addChild<project::Timeline>("not-media");
  // getMedia counts from 0, so -1 and 3 are out of range; the Timeline child is no media and is
  // left out of the list.
  EXPECT_EQ(lf.list->getMedia(std::int64_t{-1}), nullptr);
  EXPECT_EQ(lf.list->getMedia(std::int64_t{3}), nullptr);
  EXPECT_EQ(lf.list->getMedia(std::int64_t{2}), lf.items[2]);
  EXPECT_EQ(lf.list->indexOfMedia(lf.items[1]), 1);
  EXPECT_EQ(lf.list->indexOfMedia(foreign), -1);
  EXPECT_EQ(lf.list->indexOfMedia(nullptr), -1);
  EXPECT_EQ(lf.list->getCurrentMedia(), nullptr);
  lf.items[2]->cueState = 1;
  EXPECT_EQ(lf.list->getCurrentMedia(), lf.items[2]);
  EXPECT_EQ(lf.list->getMediaList(), (std::vector<Obj*>{lf.items[0], lf.items[1], lf.items[2]}));
}

TEST(CueList, ScriptsAreTheTransportCommands) {
  ListFixture lf;
  EXPECT_TRUE(lf.list->executeScript("play"));
  EXPECT_EQ(lf.list->state.load(), Composition::kPlaying);
  // A bare "goto" is rejected, and exactly two log lines mention that call.
  EXPECT_FALSE(lf.list->executeScript("goto"));
  std::size_t n = 0;
  for (const std::string& line : lf.f.box.lines()) n += line.find("executeScript(goto)") != std::string::npos;
  EXPECT_EQ(n, 2u);
}

}  // namespace
}  // namespace corvane
