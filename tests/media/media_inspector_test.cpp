// A media's inspector layout, as golden descriptions (a still in a
// timeline, an audio-only file, a cue-list item under an ASIO driver whose
// channel names need escaping), and its status object.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "media_rig.h"
#include "project/timeline.h"
#include "support/engine_sandbox.h"
#include "support/layout_validator.h"

namespace {

using corvane::json;
using corvane::test::addMedia;
using corvane::test::CueRig;
using corvane::test::TestMedia;
namespace jp = nkx::jpath;
namespace project = corvane::project;

// A 1920 wide still of 10 s in a timeline.
const char* const kTimelineGolden = R"json(
[
    {"label":"Media","path":"name","type":"inspector-title"},
    {"items":[{"label":"ID","path":"_varname","type":"edit","var_number":true},{"label":"Color","path":"ui_color","type":"color_picker"},{"inverse":false,"label":"Visibility","path":"show","type":"visibility"},{"label":"Loop","path":"freerun","type":"loop"}],"type":"inline-section"},
    {"label":"Screen field","path":"mapping.field","refresh":true,"type":"dropzone_fields"},
    {"label":"Preview","path":"thumbnail","type":"thumbnail"},
    {"label":"Alpha","params":{"disabled":false,"max":100,"min":0,"precision":0,"step":1,"suffix":"%"},"path":"image.alpha","type":"fader"},
    {"type":"collapse-section","items":[
      {"extra":{"inverse":true,"path":"audio.mute","type":"switch"},"items":[{"label":"Volume","params":{"disabled":false,"max":100,"min":0,"precision":0,"step":1,"suffix":"%"},"path":"audio.volume","type":"fader"}],"label":"Audio","type":"section"},
      {"items":[{"label":"Fade type","options":[{"hide":["fade.in_time","fade.out_time","fade.cross_time"],"label":"-- Use default --","value":"def"},{"hide":["fade.in_time","fade.out_time","fade.cross_time"],"label":"None","value":"none"},{"hide":["fade.cross_time"],"label":"Fade to black","value":"fadetoblack"}],"path":"fade.type","type":"select"},{"label":"In","params":{"max":10,"min":0,"precision":0.1,"step":0.1,"suffix":"s"},"path":"fade.in_time","type":"input-fader"},{"label":"Out","params":{"max":10,"min":0,"precision":0.1,"step":0.1,"suffix":"s"},"path":"fade.out_time","type":"input-fader"},{"label":"Lenght","params":{"max":10,"min":0,"precision":0.1,"step":0.1,"suffix":"s"},"path":"fade.cross_time","type":"input-fader"}],"label":"Fade","type":"section"},
      {"items":[{"label":"Offset","params":{"format_to_time":true,"min":0,"precision":0.1,"step":0.1,"suffix":"s"},"path":"time-offset","type":"input-fader"},{"label":"Duration","params":{"format_to_time":true,"min":0,"precision":0.1,"step":0.1,"suffix":"s"},"path":"duration","type":"input-fader"}],"label":"Time","type":"section"},
      {"items":[{"label":"Buffer size","params":{"fade":false,"max":3,"min":0,"precision":0.1,"step":0.1,"suffix":"s"},"path":"buffer.size","refresh":true,"type":"input-fader"}],"label":"Buffer","type":"section"},
      {"extra":{"inverse":false,"path":"mapping.field-override","type":"switch"},"items":[{"label":"Scaling","path":"mapping.scaling","show_crop":false,"type":"scaling"},{"label":"Orientation","paths":["mapping.orientation.flip-h","mapping.orientation.flip-v","mapping.orientation.angle"],"type":"orientation"},{"hide":["mapping.w,mapping.h,mapping.align,mapping.x,mapping.y",""],"label":"Entire Screen","path":"mapping.entire-screen","type":"switch"},{"label":"Size","paths":["mapping.w","mapping.h"],"separator":",","type":"input-pair"},{"label":"Offset","paths":["mapping.x","mapping.y"],"separator":",","type":"input-pair"},{"label":"Alignment","path":"mapping.align","type":"align"}],"label":"Size, Position & Scaling","type":"section"},
      {"items":[{"label":"TL","paths":["image.tl-x","image.tl-y"],"type":"input-pair"},{"label":"BR","paths":["image.br-x","image.br-y"],"type":"input-pair"},{"label":"Overscan","paths":["image.overscan-x","image.overscan-y"],"type":"input-pair"},{"actions":["refresh_inspector"],"label":"","refresh":true,"text":"Reset","type":"btn-action","value":"reset","width":"100px"}],"label":"Crop & Overscan","type":"section"},
      {"items":[{"params":{"disabled":true,"font":"Helvetica","height":500,"placeholder":"Text","size":12},"path":"media-info","type":"table"}],"label":"Media Info","type":"section"}]}])json";

// The enter action of the second of three cues, and the audio section under
// an ASIO driver with the channels "Main L" and "Say "hi"".
const char* const kCueEnterGolden = R"json({"items":[{"label":"Type","options":[{"hide":["action.start.time","action.start.id","action.start.zwf","action.start.screen"],"label":"Custom","value":"custom"},{"hide":["action.start.time","action.start.id","action.start.zwf","action.start.screen","action.start.code"],"label":"Pause","value":"pause"},{"hide":["action.start.time","action.start.id","action.start.zwf","action.start.screen","action.start.code"],"label":"Stop","value":"stop"},{"hide":["action.start.time","action.start.zwf","action.start.screen","action.start.code"],"label":"Jump to Cue","value":"jump-to-cue"},{"hide":["action.start.time","action.start.id","action.start.code"],"label":"Calibration","value":"calibration"}],"path":"action.start.type","type":"select"},{"label":"Time","params":{"min":0,"precision":0,"step":1,"suffix":"s"},"path":"action.start.time","type":"input-fader"},{"label":"Cue","options":[{"label":"1","value":"1"},{"label":"3","value":"3"}],"path":"action.start.id","type":"select"},{"label":"Calibration","path":"action.start.zwf","refresh":true,"type":"dropzone_target"},{"label":"Screen","path":"action.start.screen","refresh":true,"type":"dropzone_screens"},{"autoupdate":true,"params":{"btn":"","height":"100px","title":""},"path":"action.start.code","type":"edit-multiline"}],"label":"Action On Enter","type":"section"})json";
// Each ASIO channel is listed as "CH" plus its two-digit number and name, with value 0 meaning
// "Default". The quotes in the second name appear escaped in the JSON.
const char* const kCueAudioGolden = R"json({"extra":{"inverse":true,"path":"audio.mute","type":"switch"},"items":[{"label":"Volume","params":{"disabled":false,"max":100,"min":0,"precision":0,"step":1,"suffix":"%"},"path":"audio.volume","type":"fader"},{"label":"First Ch","options":[{"label":"Default","value":0},{"label":"CH01 Main L","value":1},{"label":"CH02 Say \"hi\"","value":2}],"path":"audio.first-ch","type":"select"}],"label":"Audio","type":"section"})json";

// What a handler's load writes and the layout shows.
void describe(TestMedia& m) {
  // Fills the values the layout reads back, with the media info left empty.
  jp::set(m.values(), "name", "clip.png");
  jp::set(m.values(), "thumbnail", "cmd?req=thumbnail&path=/show/clip.png");
  jp::set(m.values(), "media-info", "");
}

// The sandbox is declared before the engine so that its directories exist when the engine is
// constructed.
struct Rig {
  Rig() : engine("engine", sandbox.work, sandbox.documents) {}
  corvane::test::EngineSandbox sandbox;
  corvane::Engine engine;
};

TEST(MediaInspector, StillInATimeline) {
  Rig rig;
  auto* timeline = rig.engine.addChild<project::Timeline>("comp1");
  TestMedia* m = addMedia(*timeline, "media1", 10.0);
  // A video width marks the media as having a picture, which keeps the plain thumbnail entry.
  jp::set(m->values(), "video.width", 1920);
  describe(*m);
  const json layout = m->getLayout();
  EXPECT_EQ(layout, json::parse(kTimelineGolden));
  // The ID field reads "_varname", which holds the media's name.
  EXPECT_EQ(jp::getString(m->values(), "_varname", ""), "media1");
  // checkLayout returns a list of messages about the layout against the values; an empty list is
  // expected.
  EXPECT_EQ(corvane::test::checkLayout(layout, m->getValues()), std::vector<std::string>{});
}

TEST(MediaInspector, AudioOnlyFile) {
  Rig rig;
  auto* timeline = rig.engine.addChild<project::Timeline>("comp1");
  TestMedia* m = addMedia(*timeline, "media1", 10.0);
  // Sound without a video width counts as audio only.
  jp::set(m->values(), "audio.channel-count", 2);
  json expected = json::parse(kTimelineGolden);
  expected[3]["icon"] = "music";  // no picture: the thumbnail shows a note
  EXPECT_EQ(m->getLayout(), expected);
  // Neither picture nor sound: no thumbnail at all.
  jp::set(m->values(), "audio.channel-count", 0);
  // Entry 3 is the Preview entry, so later entries move up by one.
  expected.erase(3);
  EXPECT_EQ(m->getLayout(), expected);
}

TEST(MediaInspector, CueListItemUnderAsio) {
  Rig rig;
  // With ASIO selected, the audio section gains a channel select built from these names.
  rig.engine.setAudioInterface("asio");
  rig.engine.setAsioChannelNames({"Main L", "Say \"hi\""});
  auto* list = rig.engine.addChild<project::CueList>("comp2");
  std::vector<TestMedia*> cues;
  for (int i = 1; i <= 3; ++i) cues.push_back(addMedia(*list, "media" + std::to_string(i), 10.0));
  // The second cue is used so that the Cue select below can show cues on both sides of it.
  jp::set(cues[1]->values(), "video.width", 1920);
  describe(*cues[1]);
  const json layout = cues[1]->getLayout();
  EXPECT_EQ(corvane::test::checkLayout(layout, cues[1]->getValues()), std::vector<std::string>{});

  // The inline section has no Loop, the fade offers a crossfade, the time
  // section a loop switch, and two action sections follow the placement.
  EXPECT_EQ(layout[1]["items"].size(), 3u);
  // The last layout entry is the collapse section holding every section.
  const json& sections = layout.back()["items"];
  std::vector<std::string> labels;
  for (const json& s : sections) labels.push_back(s["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Audio", "Fade", "Time", "Buffer",
                                              "Size, Position & Scaling", "Action On Enter",
                                              "Action On Leave", "Crop & Overscan", "Media Info"}));
  EXPECT_EQ(sections[0], json::parse(kCueAudioGolden));
  // In a cue list the fade select gains a third option, "crossfade".
  EXPECT_EQ(sections[1]["items"][0]["options"][2]["value"], "crossfade");
  EXPECT_EQ(sections[2]["items"][0], json::parse(R"({"label":"Loop","path":"time.loop","type":"switch"})"));
  // The Cue select offers "1" and "3", the two other cues, and leaves out this cue's own "2".
  EXPECT_EQ(sections[5], json::parse(kCueEnterGolden));
  // The leave section is the enter section with every "action.start." (13 characters) replaced by
  // "action.finish." and a new label. Since the replacement does not contain the searched text,
  // the loop always ends.
  std::string leave = json::parse(kCueEnterGolden).dump();
  for (std::size_t at = 0; (at = leave.find("action.start.", at)) != std::string::npos;) {
    leave.replace(at, 13, "action.finish.");
  }
  json leaveSection = json::parse(leave);
  leaveSection["label"] = "Action On Leave";
  EXPECT_EQ(sections[6], leaveSection);

  // Without ASIO the audio section holds the volume only.
  rig.engine.setAudioInterface("portaudio");
  EXPECT_EQ(cues[1]->getLayout().back()["items"][0]["items"].size(), 1u);
}

// A media outside any composition: no inline section, no crossfade, only
// the duration in its time section, no actions.
TEST(MediaInspector, WithoutComposition) {
  corvane::Group root(nullptr, "root");
  TestMedia* m = addMedia(root, "media1", 10.0);
  const json layout = m->getLayout();
  // With no inline section, entry 1 is already the screen field dropzone.
  EXPECT_EQ(layout[1]["type"], "dropzone_fields");
  const json& sections = layout.back()["items"];
  // Three fade options remain, with no crossfade.
  EXPECT_EQ(sections[1]["items"][0]["options"].size(), 3u);
  EXPECT_EQ(sections[2]["items"].size(), 1u);
  // Seven sections, the same count as in the timeline golden, with no action sections.
  EXPECT_EQ(sections.size(), 7u);
}

// The status reports the cue's play state and play time. An active cue reports 12.5 s of a 10 s
// media as 2.5 s. An idle cue reports 0. A leaving cue reports its 3 s as it is and is not
// playing. A zero duration gives 0.
TEST(MediaInspector, Status) {
  struct Row {
    const char* what;
    int cueState;  // reached through the cue list
    double playTime;
    double duration;
    bool playing;
    double playtime;
  };
  const Row rows[] = {
      {"idle", 0, 12.5, 10.0, false, 0.0},     {"active", 1, 12.5, 10.0, true, 2.5},
      {"leaving", 2, 3.0, 10.0, false, 3.0},   {"no duration", 1, 3.0, 0.0, true, 0.0},
  };
  for (const Row& row : rows) {
    CueRig rig(1, {{"fade", {{"type", "none"}}}});
    TestMedia* m = rig.cues[0];
    m->setUid(1234);
    // Buffer "b1" shows up as the middle of three video_buffer entries; the other two stay at
    // zero.
    jp::set(m->values(), "video_buffer.b1.offset", 0.25);
    jp::set(m->values(), "video_buffer.b1.size", 0.5);
    if (row.cueState >= 1) {
      // A zero crossfade and a tick at clock 0 make the cue active.
      m->requestStart(true, 0.0);
      rig.tick(0.0);
    }
    if (row.cueState == 2) {
      // A fade-out of 5 s makes stopPlayback(false) leave the cue in state 2 instead of stopping
      // it.
      jp::set(m->values(), "fade.type", "fadetoblack");
      jp::set(m->values(), "fade.out_time", 5.0);
      m->stopPlayback(false);
    }
    ASSERT_EQ(m->cueState(), row.cueState) << row.what;
    // The duration and play time are set only after the state is reached, and these are the values
    // the status reports.
    jp::set(m->values(), "duration", row.duration);
    m->setPlayTime(row.playTime);
    const json expected = {{"uid", 1234},
                           {"video_buffer_usage", 0},
                           {"audio_buffer_usage", 0},
                           {"is_playing", row.playing},
                           {"video_buffer",
                            {{{"offset", 0}, {"size", 0}},
                             {{"offset", 0.25}, {"size", 0.5}},
                             {{"offset", 0}, {"size", 0}}}},
                           {"playtime", row.playtime},
                           {"duration", row.duration}};
    EXPECT_EQ(m->getStatus(), expected) << row.what;
  }
}

}  // namespace
