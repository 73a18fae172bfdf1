// Cue markers: every action of fire, chains of jump-to-cue, renames, the
// unique name rule and the inspector.

#include <gtest/gtest.h>

#include "foundation/nkx/jpath.h"
#include "project/cue.h"
#include "project/project_fixture.h"
#include "project/timeline.h"
#include "project/track.h"
#include "support/layout_validator.h"

namespace corvane {
namespace {

using project::Composition;
using project::Cue;
using project::Timeline;
using project::Track;
using test::ProjectFixture;

// Adds a Cue under parent whose object name and shown "name" value are both name, then copies each
// top-level key of action to "action.<key>"; an empty object leaves no action values at all. The
// parent owns the cue, and the returned pointer stays valid while it does.
Cue* addCue(Obj* parent, const std::string& name, json action) {
  auto* cue = parent->addChild<Cue>(name);
  nkx::jpath::set(cue->values(), "name", name);
  for (auto& [k, v] : action.items()) nkx::jpath::set(cue->values(), "action." + k, v);
  return cue;
}

// Every case starts from a fresh composition that has been playing for 4 s and fires cue1 once.
// For example, jump-to-time with time 12 keeps playing and moves the time from 4.0 to 12.0, pause
// keeps 4.0, and stop leaves the time at 0.0.
TEST(Cue, FireRunsTheAction) {
  struct Case {
    const char* name;
    json action;
    std::int32_t state;  // from playing at 4 s
    double time;
    const char* logged;  // a line the action leaves, "" none
  };
  const Case cases[] = {
      {"jump-to-time", {{"type", "jump-to-time"}, {"time", 12}}, Composition::kPlaying, 12.0, ""},
      {"pause", {{"type", "pause"}}, Composition::kPaused, 4.0, ""},
      {"stop", {{"type", "stop"}}, Composition::kStopped, 0.0, ""},
      {"custom", {{"type", "custom"}, {"code", "MSG>hello"}}, Composition::kPlaying, 4.0,
       "(MSG>hello)"},
      {"jump-to-cue runs the target's action", {{"type", "jump-to-cue"}, {"id", "target"}},
       Composition::kPlaying, 4.0, "(MSG>from target)"},
      {"jump-to-cue to nothing", {{"type", "jump-to-cue"}, {"id", "missing"}},
       Composition::kPlaying, 4.0, ""},
      {"calibration waits for the tick", {{"type", "calibration"}}, Composition::kPlaying, 4.0, ""},
      {"unknown type", {{"type", "explode"}}, Composition::kPlaying, 4.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    auto* tl = f.project->addChild<Timeline>("comp1");
    // The target sits in a track: jumps look through the whole composition.
    addCue(tl->addChild<Track>("track1"), "target", {{"type", "custom"}, {"code", "MSG>from target"}});
    // cue1 sits directly in the timeline, beside the track that holds the jump target.
    Cue* cue = addCue(tl, "cue1", c.action);
    tl->update(0.0);
    tl->play("");
    // The update after play is where the cases' 4 s starting time comes from.
    tl->update(4.0);
    // fire returns true in every case here, even for a missing jump target or an unknown type;
    // only a cue outside a composition sees false.
    EXPECT_TRUE(cue->fire(0.0));
    EXPECT_EQ(tl->state.load(), c.state);
    EXPECT_EQ(tl->time.load(), c.time);
    // An empty logged text checks nothing; it does not assert that no line was logged.
    if (*c.logged) {
      EXPECT_TRUE(f.box.logged(c.logged));
    }
  }
}

// A two-cue loop and a cue that jumps to itself must both end; the loop leaves a log line naming
// the cue it came back to.
TEST(Cue, JumpChainsThatComeBackEnd) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  Cue* a = addCue(tl, "A", {{"type", "jump-to-cue"}, {"id", "B"}});
  addCue(tl, "B", {{"type", "jump-to-cue"}, {"id", "A"}});
  Cue* self = addCue(tl, "S", {{"type", "jump-to-cue"}, {"id", "S"}});
  EXPECT_TRUE(a->fire(0.0));
  EXPECT_TRUE(f.box.logged("comes back to A"));
  EXPECT_TRUE(self->fire(0.0));  // never fires itself
}

// A cue whose parent is the project rather than a composition cannot fire.
TEST(Cue, OutsideACompositionFireFails) {
  ProjectFixture f(test::single());
  auto* cue = f.project->addChild<Cue>("cue1");
  EXPECT_FALSE(cue->fire(0.0));
}

// Setting _varname to the digits 7 renames the object cue3 to cue7. A shown name of Cue plus the
// old number follows the new number, while any other shown name, with no number or a non-number
// after Cue, stays as it was.
TEST(Cue, VarnameRenames) {
  struct Case {
    const char* shown;
    const char* wantShown;
  };
  const Case cases[] = {{"Cue3", "Cue7"}, {"Intro", "Intro"}, {"Cue", "Cue"}, {"Cuex", "Cuex"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ProjectFixture f(test::single());
    auto* tl = f.project->addChild<Timeline>("comp1");
    Cue* cue = addCue(tl, "cue3", json::object());
    nkx::jpath::set(cue->values(), "name", c.shown);
    cue->getLayout();
    ASSERT_TRUE(cue->setValues(json{{"_varname", "7"}}));
    EXPECT_EQ(cue->name(), "cue7");
    EXPECT_EQ(cue->values()["name"], c.wantShown);
    EXPECT_EQ(cue->values()["_varname"], "7");
  }
}

// Names are checked across the whole composition, including cues inside tracks, and case counts:
// Cue2 is refused, cue2 is accepted. A refused setValues keeps the old name and sets the message.
TEST(Cue, NamesAreUniqueInTheComposition) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  Cue* cue = addCue(tl, "cue1", json::object());
  addCue(tl->addChild<Track>("track1"), "Cue2", json::object());
  EXPECT_FALSE(cue->setValues(json{{"name", "Cue2"}}));
  EXPECT_EQ(cue->values()["name"], "cue1");
  EXPECT_EQ(cue->message()["message"], "Cue name already exists");
  EXPECT_TRUE(cue->setValues(json{{"name", "cue2"}}));  // case counts
  EXPECT_EQ(cue->values()["name"], "cue2");
}

TEST(Cue, Layout) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  Cue* cue = addCue(tl, "cue1", json::object());
  addCue(tl, "other \"one\"", json::object());
  const json layout = cue->getLayout();
  EXPECT_TRUE(test::checkLayout(layout, cue->values()).empty());
  // The third section's second group holds the action items; the third action item lists the other
  // cues by name, without cue1 itself, and a name with quotes comes through intact as both value
  // and label.
  const json& action = layout[2]["items"][1]["items"];
  EXPECT_EQ(action[0]["options"].size(), 6u);
  EXPECT_EQ(action[2]["options"], json::parse(R"([{"value": "other \"one\"",
      "label": "other \"one\""}])"));
}

}  // namespace
}  // namespace corvane
