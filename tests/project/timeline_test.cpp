// Timelines: media order, play from a cue marker, stop and pause of every
// media, the current cue index, the status members and the status frame.

#include <gtest/gtest.h>

#include "foundation/nkx/jpath.h"
#include "project/cue.h"
#include "project/project_fixture.h"
#include "project/recording_media.h"
#include "project/timeline.h"
#include "project/track.h"

namespace corvane {
namespace {

using project::Cue;
using project::Timeline;
using project::Track;
using test::MediaRecorder;
using test::ProjectFixture;
using test::RecordingMedia;

// The shown name falls back to the object name when none is given. The offset is the marker's time
// in seconds.
Cue* addCue(Obj* parent, const std::string& name, double offset, const char* shown = "") {
  auto* cue = parent->addChild<Cue>(name);
  nkx::jpath::set(cue->values(), "time-offset", offset);
  nkx::jpath::set(cue->values(), "name", *shown ? shown : name);
  return cue;
}

std::vector<std::string> names(const std::vector<Obj*>& objs) {
  std::vector<std::string> out;
  for (const Obj* o : objs) out.push_back(o->name());
  return out;
}

// getMediaList walks the tree in pre-order and reverses it, giving b1, a2, a1. getMedia(true)
// gives tree order. getMedia(false) is empty for media that have no cue state set.
TEST(Timeline, MediaListIsReversePreOrder) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  auto* a = tl->addChild<Track>("A");
  a->addChild<RecordingMedia>("a1");
  a->addChild<RecordingMedia>("a2");
  tl->addChild<Track>("B")->addChild<RecordingMedia>("b1");
  EXPECT_EQ(names(tl->getMediaList()), (std::vector<std::string>{"b1", "a2", "a1"}));
  EXPECT_EQ(names(tl->getMedia(true)), (std::vector<std::string>{"a1", "a2", "b1"}));
  EXPECT_TRUE(tl->getMedia(false).empty());
}

TEST(Timeline, PlayFromACueMarker) {
  MediaRecorder recorder;
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  auto* track = tl->addChild<Track>("track1");
  track->addChild<RecordingMedia>("a1");
  addCue(tl, "cue1", 5.0);
  addCue(track, "cue2", 30.0);  // markers inside tracks answer play(ref) too
  tl->seek(2.0, 0);
  // Discards the calls made by the seek, so only the play calls are compared.
  MediaRecorder::take();

  // Each media first plays at the current time of 2, then resyncs to the marker at 30. The marker
  // is found inside the track. Both time and prevTime jump to 30.
  tl->play("cue2");
  EXPECT_EQ(MediaRecorder::take(), (std::vector<std::string>{"a1 play 2", "a1 resync 30"}));
  EXPECT_EQ(tl->time.load(), 30.0);
  EXPECT_EQ(tl->prevTime.load(), 30.0);
  EXPECT_EQ(tl->state.load(), Timeline::kPlaying);

  // With no marker of that name, play resumes from the current time and sends no resync.
  tl->play("nothing");  // no marker of that name: from where it is
  EXPECT_EQ(MediaRecorder::take(), (std::vector<std::string>{"a1 play 30"}));
  tl->pause();
  tl->stop();
  // Pause sends pauseNow, and stop sends stopPlayback with true.
  EXPECT_EQ(MediaRecorder::take(),
            (std::vector<std::string>{"a1 pauseNow", "a1 stopPlayback true"}));
}

// Only the three markers directly on the timeline count; cue9 inside the track is left out of the
// cue list. rb-text is the time left until the next direct marker: 1 s before cue1, 0.25 s before
// cue2 and 10 s from cue2 to cue3. After the last marker, both texts are empty.
TEST(Timeline, CurrentCueIndexAndStatusMembers) {
  struct Case {
    const char* name;
    double time;
    int index;
    const char* rb;
  };
  const Case cases[] = {
      {"before the first marker", 0.0 - 1.0, 0, "00:00:01.00"},
      {"just before the second", 9.75, 1, "00:00:00.25"},
      {"on the second", 10.0, 2, "00:00:10.00"},
      {"after the last", 25.0, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    auto* tl = f.project->addChild<Timeline>("comp1");
    addCue(tl, "cue1", 0.0);
    addCue(tl, "cue2", 10.0)->setUid(77);
    addCue(tl, "cue3", 20.0);
    addCue(tl->addChild<Track>("track1"), "cue9", 12.0);  // not a direct marker
    tl->time = c.time;
    EXPECT_EQ(tl->getCurrentCueIndex(), c.index);
    json status;
    tl->getStatusExtra(status);
    ASSERT_EQ(status["cues"].size(), 3u);
    // The cue entry carries the uid set through setUid as _uid.
    EXPECT_EQ(status["cues"][1], json::parse(R"({"index": 0, "name": "cue2", "_uid": 77})"));
    EXPECT_EQ(status["rb-text"], c.rb);
    EXPECT_EQ(status["lb-text"], *c.rb ? "next cue" : "");
    // Whatever the case time was, 9.99 lies just before the second marker and gives index 1.
    tl->time = 9.99;
    EXPECT_EQ(tl->getCurrentCueIndex(), 1);
  }
}

TEST(Timeline, TiesAndLongWaits) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  addCue(tl, "cue4", 70.25);
  addCue(tl, "cue5", 70.25);
  tl->time = 5.0;
  json status;
  tl->getStatusExtra(status);
  // 65.25 s until the tied markers is written as 1 minute 5.25 seconds, so seconds roll over into
  // minutes.
  EXPECT_EQ(status["rb-text"], "00:01:05.25");
  tl->time = 70.25;
  EXPECT_EQ(tl->getCurrentCueIndex(), 4);

  ProjectFixture none(test::single());
  auto* empty = none.project->addChild<Timeline>("comp1");
  json bare;
  empty->getStatusExtra(bare);
  // With no markers, the cues member stays null and the index is 0.
  EXPECT_TRUE(bare["cues"].is_null());
  EXPECT_EQ(empty->getCurrentCueIndex(), 0);
}

TEST(Timeline, StatusFrameAndScripts) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  tl->time = 12.5;
  tl->broadcastStatus();
  EXPECT_EQ(tl->statusTime.load(), 12.5);
  // 12.5 s gives frame 750, that is 60 frames per second here. The duration is 0 because the
  // timeline has no media.
  EXPECT_EQ(tl->statusFrame.load(), 750);
  EXPECT_EQ(tl->statusDuration.load(), 0.0);

  EXPECT_FALSE(tl->executeScript("goto"));
  std::size_t logged = 0;
  for (const std::string& line : f.box.lines()) logged += line.find("executeScript(goto)") != std::string::npos;
  // A failed script logs a line containing executeScript(goto) twice.
  EXPECT_EQ(logged, 2u);
}

}  // namespace
}  // namespace corvane
