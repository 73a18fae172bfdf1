// Compositions: defaults, the clock under play/pause/stop/seek, sync master
// and clients, transport scripts, renames, the apply-to-all commands and
// the inspector.

#include <gtest/gtest.h>

#include "foundation/nkx/jpath.h"
#include "project/cue_list.h"
#include "project/field.h"
#include "project/project_fixture.h"
#include "project/recording_media.h"
#include "project/timeline.h"
#include "project/track.h"
#include "support/layout_validator.h"

namespace corvane {
namespace {

using project::Composition;
using project::CueList;
using project::Timeline;
using test::MediaRecorder;
using test::ProjectFixture;
using test::RecordingMedia;

// Exercises compositions through the shared project fixture: their default values, how the clock
// moves under play, pause, stop and seek, sync masters and clients, transport scripts, renames
// through _varname, the apply-to-all commands and the inspector layout. Most tests build a fresh
// fixture and add a Timeline or CueList under its project, since several behaviours below only
// appear inside a project. The clock and script tests are table driven: each case replays its
// steps on a new composition and then checks the state and the times. Ticks take an engine time,
// and a playing composition advances by the gap between successive ticks.
TEST(Composition, DefaultsAndTheDefaultField) {
  // The false second argument builds a project without a field, so def.field exists but holds an
  // empty string; the "-" fallback would show only if the key were missing.
  ProjectFixture without(test::single(), false);
  auto* a = without.project->addChild<Timeline>("comp1");
  EXPECT_EQ(nkx::jpath::getString(a->values(), "def.field", "-"), "");
  EXPECT_TRUE(a->values()["def"]["fade"]["in_time"].is_number_integer());
  EXPECT_TRUE(a->values()["alpha"].is_number_float());
  EXPECT_EQ(a->state.load(), Composition::kStopped);
  // prevTime starts at -1; after the ticks in the clock test it always ends equal to time.
  EXPECT_EQ(a->prevTime.load(), -1.0);
  EXPECT_EQ(std::string(a->baseTypeName()), "class corvane::project::Composition");
  EXPECT_EQ(std::string(a->className()), "timeline");

  ProjectFixture with(test::single());
  with.project->addChild<project::Field>("field7");
  auto* b = with.project->addChild<CueList>("comp2");
  // With fields present the default points at field1, not at field7 added just before, so the
  // default is not simply the newest field.
  EXPECT_EQ(nkx::jpath::getString(b->values(), "def.field", ""), "$[fields]/field1");
  EXPECT_EQ(std::string(b->className()), "cuelist");
  // Only comp2 counts here: the Timeline lives in the other fixture, and a Field is no
  // Composition.
  EXPECT_EQ(with.project->getChildren<Composition>().size(), 1u);
}

TEST(Composition, ClockFollowsTheTransport) {
  enum Op { Tick, Play, Pause, Stop, Seek };
  struct Step {
    Op op;
    double arg;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int32_t state;
    double time;
  };
  // Traced for the second case: the tick at 5 brings time to 5, the pause holds it through the
  // tick at 8, and after play the tick at 9 adds only 9 − 8 = 1, giving 6. In the
  // seek-while-playing case time is 2 at the tick of 2, the seek replaces it with 12.5, and the
  // tick at 3 adds 1 for 13.5. A second play while playing adds no jump: 3 + 1 = 4.
  const Case cases[] = {
      {"pause at 5 holds for 3 s", {{Tick, 0}, {Play, 0}, {Tick, 5}, {Pause, 0}, {Tick, 8}},
       Composition::kPaused, 5.0},
      {"play after the pause goes on from 5",
       {{Tick, 0}, {Play, 0}, {Tick, 5}, {Pause, 0}, {Tick, 8}, {Play, 0}, {Tick, 9}},
       Composition::kPlaying, 6.0},
      {"stop gives 0", {{Tick, 0}, {Play, 0}, {Tick, 4}, {Stop, 0}, {Tick, 6}},
       Composition::kStopped, 0.0},
      {"seek while playing keeps playing", {{Tick, 0}, {Play, 0}, {Tick, 2}, {Seek, 12.5}, {Tick, 3}},
       Composition::kPlaying, 13.5},
      {"seek while stopped", {{Tick, 1}, {Seek, 7}, {Tick, 4}}, Composition::kStopped, 7.0},
      {"play while playing does not jump", {{Tick, 0}, {Play, 0}, {Tick, 3}, {Play, 0}, {Tick, 4}},
       Composition::kPlaying, 4.0},
      {"pause when stopped", {{Tick, 2}, {Pause, 0}, {Tick, 3}}, Composition::kPaused, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    auto* comp = f.project->addChild<Timeline>("comp1");
    for (const Step& s : c.steps) {
      switch (s.op) {
        // Every tick inside a project returns true, unlike a tick on a composition outside one.
        case Tick: EXPECT_TRUE(comp->update(s.arg)); break;
        case Play: comp->play(""); break;
        case Pause: comp->pause(); break;
        case Stop: comp->stop(); break;
        case Seek: comp->seek(s.arg, 0); break;
      }
    }
    EXPECT_EQ(comp->state.load(), c.state);
    EXPECT_DOUBLE_EQ(comp->time.load(), c.time);
    // prevTime must match time in every case, so the last tick always records the time it settled
    // on.
    EXPECT_DOUBLE_EQ(comp->prevTime.load(), c.time);
  }
}

// The composition hangs under a bare Obj rather than the project, so update returns false and only
// stores the tick time; time stays 0 although play was called.
TEST(Composition, OutsideAProjectTheTickOnlyStoresTheTime) {
  ProjectFixture f(test::single());
  Obj holder;
  auto* comp = holder.addChild<Timeline>("comp1");
  comp->play("");
  EXPECT_FALSE(comp->update(3.0));
  EXPECT_EQ(comp->lastTickTime.load(), 3.0);
  EXPECT_EQ(comp->time.load(), 0.0);
}

TEST(Composition, SeekResyncsEveryMediaOfTheSubtree) {
  MediaRecorder recorder;
  ProjectFixture f(test::single());
  auto* comp = f.project->addChild<Timeline>("comp1");
  // a1 sits inside a track, yet the seek resyncs it as well as the direct child b1, in child
  // order.
  comp->addChild<project::Track>("track1")->addChild<RecordingMedia>("a1");
  comp->addChild<RecordingMedia>("b1");
  comp->seek(12.5, 0);
  EXPECT_EQ(MediaRecorder::take(), (std::vector<std::string>{"a1 resync 12.5", "b1 resync 12.5"}));
  // The composition is stopped, so this tick leaves time at the sought 12.5 and each media is
  // updated there.
  comp->update(1.0);
  EXPECT_EQ(MediaRecorder::take(true),
            (std::vector<std::string>{"a1 update 12.5", "b1 update 12.5"}));
}

TEST(Composition, SyncReachesOneLevelOfClients) {
  ProjectFixture f(test::single());
  Project& p = *f.project;
  // Five compositions with uids 100 to 104: comp2 follows comp1, comp3 follows comp2, comp4 names
  // uid 0 and comp5 names its own uid.
  auto* master = p.addChild<Timeline>("comp1");
  master->setUid(100);
  auto* client = p.addChild<Timeline>("comp2");
  client->setUid(101);
  auto* clientOfClient = p.addChild<CueList>("comp3");
  clientOfClient->setUid(102);
  auto* noMaster = p.addChild<Timeline>("comp4");
  noMaster->setUid(103);
  auto* self = p.addChild<Timeline>("comp5");
  self->setUid(104);
  auto follow = [](Composition* c, std::int64_t uid) {
    nkx::jpath::set(c->values(), "sync.client", true);
    nkx::jpath::set(c->values(), "sync.master_uid", uid);
  };
  follow(client, 100);
  follow(clientOfClient, 101);
  follow(noMaster, 0);
  follow(self, 104);

  struct Case {
    const char* name;
    Composition* comp;
    Composition* master;
    std::size_t clients;
  };
  // Clients are listed one level deep: comp1 has only comp2, although comp3 follows comp2. A
  // master uid of 0 gives no master, while a composition naming its own uid is its own master.
  const Case cases[] = {
      {"master", master, nullptr, 1},
      {"client", client, master, 0},
      {"client of a client", clientOfClient, client, 0},
      {"master uid 0", noMaster, nullptr, 0},
      {"its own master", self, self, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.comp->getSyncMaster(), c.master);
    EXPECT_EQ(c.comp->getSyncClients().size(), c.clients);
  }

  master->update(0.0);
  // play reaches the direct client, but comp3, the client's client, stays stopped.
  master->play("");
  EXPECT_EQ(client->state.load(), Composition::kPlaying);
  EXPECT_EQ(clientOfClient->state.load(), Composition::kStopped);
  master->seek(7.0, 0);
  EXPECT_EQ(client->time.load(), 7.0);
  // The master played from its tick at 0, was sought to 7 and reaches 9 at the tick of 2; the
  // client's own tick then takes that time.
  master->update(2.0);
  client->update(2.0);
  EXPECT_EQ(client->time.load(), 9.0);  // the master's time of this frame
  // self is still stopped, so its tick leaves the sought 3.0 in place.
  self->seek(3.0, 0);
  self->update(5.0);
  EXPECT_EQ(self->time.load(), 3.0);
  master->pause();
  EXPECT_EQ(client->state.load(), Composition::kPaused);
  master->stop();
  // stop on the master also stops the client and rewinds it to 0.
  EXPECT_EQ(client->state.load(), Composition::kStopped);
  EXPECT_EQ(client->time.load(), 0.0);
}

// ExecuteScript points each composition's clock here, so a stamped seek stores exactly this value.
double fakeNow = 100.0;
double fakeClock() { return fakeNow; }

TEST(Composition, ExecuteScript) {
  struct Case {
    const char* text;
    bool accepted;
    std::int32_t state;
    double time;
    bool stamped;
  };
  // An empty or non-numeric value after "set-time=" is still accepted and sets time 0 with a
  // stamp. "set-time" without "=" and the capitalised "Play" are rejected, so the time stays at
  // the 3 from the setup seek.
  const Case cases[] = {
      {"play", true, Composition::kPlaying, 0.0, false},
      {"pause", true, Composition::kPaused, 0.0, false},
      {"stop", true, Composition::kStopped, 0.0, false},
      {"set-time=12.5", true, Composition::kStopped, 12.5, true},
      {"set-time=", true, Composition::kStopped, 0.0, true},
      {"set-time=abc", true, Composition::kStopped, 0.0, true},
      {"set-time", false, Composition::kStopped, 3.0, false},
      {"Play", false, Composition::kStopped, 3.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProjectFixture f(test::single());
    auto* comp = f.project->addChild<Timeline>("comp1");
    comp->clock = fakeClock;
    // The stamp is cleared after the clock is set, and seek(3.0, 0) leaves it unstamped, so any
    // stamp must come from the script.
    comp->lastSeekStamp = 0.0;
    comp->seek(3.0, 0);
    // The stop case starts playing first, so that the script's stop visibly changes the state.
    if (std::string_view(c.text) == "stop") comp->play("");
    EXPECT_EQ(comp->executeScript(c.text), c.accepted);
    EXPECT_EQ(comp->state.load(), c.state);
    // Time is checked only for set-time scripts and rejected texts; the transport cases leave it
    // unchecked.
    if (std::string_view(c.text) != "stop" && std::string_view(c.text) != "play" &&
        std::string_view(c.text) != "pause") {
      EXPECT_EQ(comp->time.load(), c.time);
    }
    EXPECT_EQ(comp->lastSeekStamp.load(), c.stamped ? fakeNow : 0.0);
  }
}

TEST(Composition, VarnameRenames) {
  ProjectFixture f(test::single());
  auto* comp = f.project->addChild<Timeline>("comp3");
  comp->getLayout();  // the key exists after a layout
  // Setting _varname to "12" renames comp3 to comp12, keeps "12" in the values and logs the
  // change.
  ASSERT_TRUE(comp->setValues(json{{"_varname", "12"}}));
  EXPECT_EQ(comp->name(), "comp12");
  EXPECT_EQ(comp->values()["_varname"], "12");
  EXPECT_TRUE(f.box.logged("Set varname from comp3 to 12"));
  json target;
  // A change reported with an empty json target renames the composition to plain "comp".
  comp->onValueChange("_varname", target, 7);
  EXPECT_EQ(comp->name(), "comp");
}

TEST(Composition, ApplyToAllReachesDirectMediaOnly) {
  ProjectFixture f(test::single());
  auto* comp = f.project->addChild<Timeline>("comp1");
  Obj* direct = comp->addChild<RecordingMedia>("m1");
  Obj* inTrack = comp->addChild<project::Track>("track1")->addChild<RecordingMedia>("m2");
  // def.fade.out_time and def.mapping.pos are not given here; the media still receives out_time
  // 1.0 and pos "center".
  ASSERT_TRUE(comp->setValues(json::parse(R"({"def": {"fade": {"in_time": 3, "type": "crossfade"},
      "mapping": {"type": "fill", "x": 10, "z": 2}}})")));
  EXPECT_TRUE(comp->command("fade-apply-to-all"));
  EXPECT_TRUE(comp->command("mapping-apply-to-all"));
  // An unrecognised command also returns true.
  EXPECT_TRUE(comp->command("anything"));
  const json& v = direct->values();
  // in_time is given as the integer 3 but is stored on the media as the float 3.0.
  EXPECT_EQ(v["fade"]["in_time"], 3.0);
  EXPECT_TRUE(v["fade"]["in_time"].is_number_float());
  EXPECT_EQ(v["fade"]["out_time"], 1.0);
  EXPECT_EQ(v["fade"]["type"], "crossfade");
  EXPECT_EQ(v["mapping"]["type"], "fill");
  EXPECT_EQ(v["mapping"]["pos"], "center");
  EXPECT_EQ(v["mapping"]["x"], 10);
  EXPECT_EQ(v["mapping"]["z"], 2);
  // The media inside the track keeps null values, so the commands reach direct children only.
  EXPECT_TRUE(inTrack->values().is_null());
}

// Leading blank lines and a trailing newline are skipped, and each command line goes to the
// composition running the script.
TEST(Composition, ProcessScriptHandsOnEachLine) {
  ProjectFixture f(test::single());
  auto* comp = f.project->addChild<Timeline>("comp1");
  // A bare command line drives the script's own composition.
  EXPECT_TRUE(comp->processScript("\n\nplay\n"));
  EXPECT_EQ(comp->state.load(), Composition::kPlaying);
  EXPECT_TRUE(comp->processScript("pause"));
  EXPECT_EQ(comp->state.load(), Composition::kPaused);
}

TEST(Composition, Layout) {
  ProjectFixture f(test::single());
  auto* timeline = f.project->addChild<Timeline>("comp1");
  auto* cues = f.project->addChild<CueList>("comp2");
  cues->setUid(55);
  nkx::jpath::set(cues->values(), "name", "Cues \"A\"");
  // For both kinds the layout passes checkLayout against the values, and building a layout fills
  // _varname with the current name.
  for (Composition* c : {static_cast<Composition*>(timeline), static_cast<Composition*>(cues)}) {
    const json layout = c->getLayout();
    EXPECT_TRUE(test::checkLayout(layout, c->values()).empty()) << c->name();
    EXPECT_EQ(c->values()["_varname"], c->name());
  }
  const json layout = timeline->getLayout();
  // The layout has five top-level entries; the fifth holds sections, and the test reads its first
  // three items as the audio, sync-master and fade sections.
  ASSERT_EQ(layout.size(), 5u) << layout.dump();
  const json& sections = layout[4]["items"];
  EXPECT_EQ(sections[0]["items"].size(), 1u);  // no "First Ch" without ASIO
  const json& master = sections[1]["items"][0];
  // The timeline is offered one master, the cue list: value 55 is its uid, and the label is its
  // name with the quotes kept. The timeline itself is not offered.
  ASSERT_EQ(master["options"].size(), 1u);
  EXPECT_EQ(master["options"][0]["value"], 55);
  EXPECT_EQ(master["options"][0]["label"], "Cues \"A\"");
  auto fadeValues = [](const json& l) {
    std::vector<std::string> out;
    for (const json& o : l[4]["items"][2]["items"][0]["options"]) out.push_back(o["value"]);
    return out;
  };
  // A timeline's fade choices leave out crossfade; a cue list offers it.
  EXPECT_EQ(fadeValues(layout), (std::vector<std::string>{"none", "fadetoblack"}));
  EXPECT_EQ(fadeValues(cues->getLayout()),
            (std::vector<std::string>{"none", "crossfade", "fadetoblack"}));

  f.engine.setAudioInterface("asio");
  f.engine.setAsioChannelNames({"Left", "Right"});
  const json withAsio = timeline->getLayout();
  // With an ASIO interface the audio section gains a second entry; its options start with Default
  // at value 0, and the third option names the second channel "CH02 Right".
  const json& asio = withAsio[4]["items"][0]["items"][1];
  EXPECT_EQ(asio["options"][0], json::parse(R"({"value": 0, "label": "Default"})"));
  EXPECT_EQ(asio["options"][2]["label"], "CH02 Right");
}

}  // namespace
}  // namespace corvane
