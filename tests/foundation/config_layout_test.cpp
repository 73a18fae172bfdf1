/*
 * Checks the JSON layout that each configuration child (video, audio, startup, comm, system)
 * returns from getLayout. The fixture makes an object typed as the engine with a Config child.
 * Tests then hang project, composition, cue, media and screen objects off that engine, found by
 * their type texts, so layouts that depend on the surrounding tree can be traced. Each layout is
 * checked in four ways: against corvane::test::checkLayout, by its sequence of widget types,
 * against exact JSON, and through a dump-and-parse round trip. The ASIO driver list comes from a
 * static source hook, which one test installs and clears again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "foundation/config/comm.h"
#include "foundation/config/startup.h"
#include "foundation/config/system.h"
#include "foundation/config/video.h"
#include "foundation/nkx/jpath.h"
#include "support/layout_validator.h"

namespace {

using corvane::json;
using ::testing::IsEmpty;

// Stand-ins for the classes of later libraries, found by their type texts.
#define TEST_CLASS(NAME, TYPE, BASE)   \
  class NAME : public corvane::Obj {   \
   public:                             \
    CORVANE_OBJ_TYPE(TYPE, BASE)       \
    using Obj::Obj;                    \
  };
TEST_CLASS(TestEngine, "class corvane::Engine", "class corvane::Obj")
TEST_CLASS(TestProject, "class corvane::Project", "class corvane::Obj")
TEST_CLASS(TestTimeline, "class corvane::project::Timeline", "class corvane::project::Composition")
TEST_CLASS(TestCueList, "class corvane::project::CueList", "class corvane::project::Composition")
TEST_CLASS(TestCue, "class corvane::project::Cue", "class corvane::project::Cue")
TEST_CLASS(TestMedia, "class corvane::mh::hap::Media", "class corvane::Media")
TEST_CLASS(TestScreen, "class corvane::project::Screen", "class corvane::project::Screen")
#undef TEST_CLASS

template <typename T>
T* named(corvane::Obj* parent, const std::string& object, const std::string& name) {
  // Adds the child under its object name, then sets its "name" value. The startup test shows the
  // two ends: a select option's value is the object name ("comp1") and its label is this "name"
  // value.
  T* o = parent->addChild<T>(object);
  o->values()["name"] = name;
  return o;
}

// Collects the widgets' types in layout order. A widget without "type" yields an empty string, so
// it fails the comparison instead of being skipped.
std::vector<std::string> types(const json& layout) {
  std::vector<std::string> out;
  for (const json& w : layout) out.push_back(w.value("type", ""));
  return out;
}

// Gives the labels of a select's options in order, for comparison with an expected list.
std::vector<std::string> optionLabels(const json& select) {
  std::vector<std::string> out;
  for (const json& o : select["options"]) out.push_back(o["label"].get<std::string>());
  return out;
}

class ConfigLayoutTest : public ::testing::Test {
 protected:
  // The engine has no parent and the Config is its child. Layouts that look for an Engine above
  // the Config (the audio driver select, the startup selects) therefore find one.
  ConfigLayoutTest() : engine_(nullptr, "engine") {
    config_ = engine_.addChild<corvane::Config>("config");
  }
  // The "path" value feeds the startup button's text and command. An empty path gives the disabled
  // button of the unsaved-project test.
  TestProject* addProject(const std::string& path) {
    auto* p = engine_.addChild<TestProject>("project");
    p->values()["path"] = path;
    return p;
  }

  // engine_ must exist before the constructor body adds the Config to it; config_ is only a
  // pointer to that child.
  TestEngine engine_;
  corvane::Config* config_;
};

TEST_F(ConfigLayoutTest, EveryDescriptionUsesTheVocabulary) {
  // Without a project the startup layout is null (see StartupIsNullWithoutAProject), so one is
  // added to give startup its six widgets.
  addProject("");
  struct Case {
    const char* object;
    std::vector<std::string> types;
  };
  // Audio has two selects only because an Engine is above the Config: the second is the ASIO
  // driver select.
  const Case cases[] = {
      {"video", {"edit", "input-fader", "collapse-section"}},
      {"audio", {"edit", "input-fader", "select", "select"}},
      {"startup", {"switch", "read-field-path", "btn-command", "select", "select", "input-fader"}},
      {"comm", {"edit-multiline", "edit", "edit-multiline", "edit-multiline", "edit-multiline"}},
      {"system", {"edit", "input-fader", "edit-multiline", "switch", "edit"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.object);
    corvane::Obj* o = config_->findByPath(tc.object);
    ASSERT_NE(o, nullptr);
    const json layout = o->getLayout();
    // checkLayout returns a list of problems found against the current values; an empty list is
    // the pass.
    EXPECT_THAT(corvane::test::checkLayout(layout, o->getValues()), IsEmpty());
    EXPECT_EQ(types(layout), tc.types);
    // The layout must survive text serialization unchanged, since the browser receives it as text.
    EXPECT_EQ(json::parse(layout.dump()), layout);
  }
}

TEST_F(ConfigLayoutTest, CommAndSystemDescriptionsAreExact) {
  const json comm = json::parse(R"([
    {"type": "edit-multiline", "path": "url", "params": {"title": "URL", "height": "50px"}},
    {"type": "edit", "path": "osc-prefix", "label": "OSC Prefix",
     "params": {"max": 50, "min": 1, "disabled": false}},
    {"type": "edit-multiline", "path": "osc-listen", "params": {"title": "OSC Listen", "height": "50px"}},
    {"type": "edit-multiline", "path": "osc-send", "params": {"title": "OSC Clients", "height": "50px"}},
    {"type": "edit-multiline", "path": "tcp-listen", "params": {"title": "TCP Listen", "height": "50px"}}])");
  EXPECT_EQ(config_->getComm()->getLayout(), comm);

  const json system = config_->getSystem()->getLayout();
  // The trailing space inside the label is part of the expected text.
  EXPECT_EQ(system[4]["label"], "Autosave period (min) ");
  EXPECT_EQ(system[3], json::parse(R"({"type": "switch", "path": "autosave.use",
                                       "label": "Autosave", "right": true})"));
  // The step must stay a floating-point number and not collapse to an integer.
  EXPECT_TRUE(system[1]["params"]["step"].is_number_float());
  EXPECT_EQ(system[2]["params"]["height"], "100px");
}

TEST_F(ConfigLayoutTest, VideoFadeSectionHidesTheUnusedTimes) {
  const json layout = config_->getVideo()->getLayout();
  ASSERT_EQ(layout.size(), 3u);
  // The fade section is the first item inside the collapse-section, which is the layout's third
  // widget.
  const json& section = layout[2]["items"][0];
  EXPECT_EQ(section["type"], "section");
  EXPECT_EQ(section["label"], "Fade Default");
  ASSERT_EQ(section["items"].size(), 4u);
  const json& select = section["items"][0];
  EXPECT_EQ(select["path"], "def.fade.type");
  // Which times each fade type hides: "def" and "none" hide all three, "crossfade" hides in and
  // out, "fadetoblack" hides only the cross time.
  const json expected = json::parse(R"([
    {"value": "def", "label": "-- Use Default --",
     "hide": ["def.fade.in_time", "def.fade.out_time", "def.fade.cross_time"]},
    {"value": "none", "label": "None",
     "hide": ["def.fade.in_time", "def.fade.out_time", "def.fade.cross_time"]},
    {"value": "crossfade", "label": "Crossfade", "hide": ["def.fade.in_time", "def.fade.out_time"]},
    {"value": "fadetoblack", "label": "Fade to black", "hide": ["def.fade.cross_time"]}])");
  EXPECT_EQ(select["options"], expected);
  // The three time fields follow the select in this order, with the labels spelled exactly as the
  // layout gives them, and each has max 10.
  const char* labels[] = {"In", "Out", "Lenght"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(section["items"][i + 1]["label"], labels[i]);
    EXPECT_EQ(section["items"][i + 1]["params"]["max"], 10);
  }
}

TEST_F(ConfigLayoutTest, AudioOffersTheEnginesAsioDrivers) {
  // Without an Engine above there is no driver select.
  corvane::Config alone(nullptr, "config");
  // A Config with no parent finds no Engine, so the driver select is left out: three widgets
  // instead of four.
  EXPECT_EQ(alone.getAudio()->getLayout().size(), 3u);

  json layout = config_->getAudio()->getLayout();
  ASSERT_EQ(layout.size(), 4u);
  EXPECT_EQ(layout[3]["path"], "asio-device");
  // With an Engine present but no source installed, the select exists with an empty options array.
  EXPECT_EQ(layout[3]["options"], json::array());
  EXPECT_EQ(layout[2]["options"][0]["label"], "Windows Standard Audio Device");

  const std::string odd = "Card \"Pro\" \\ 2";
  // The hook must receive the engine above the Config. Quotes and backslashes in a driver name
  // test escaping. The second entry has an empty label.
  corvane::config::Audio::setAsioDeviceSource([&](corvane::Obj& engine) {
    EXPECT_EQ(&engine, &engine_);
    return std::vector<corvane::config::e_asio_device>{{odd, "2Out/0In : " + odd}, {"Dead", ""}};
  });
  layout = config_->getAudio()->getLayout();
  // The source is static, so it is cleared before any ASSERT below could return early and leave it
  // set for later tests.
  corvane::config::Audio::setAsioDeviceSource(nullptr);
  EXPECT_THAT(corvane::test::checkLayout(layout), IsEmpty());
  ASSERT_EQ(layout[3]["options"].size(), 2u);
  EXPECT_EQ(layout[3]["options"][0]["value"], odd);
  EXPECT_EQ(layout[3]["options"][0]["label"], "2Out/0In : " + odd);
  EXPECT_EQ(layout[3]["options"][1], json::parse(R"({"value": "Dead", "label": ""})"));
}

TEST_F(ConfigLayoutTest, StartupIsNullWithoutAProject) {
  corvane::Config alone(nullptr, "config");
  // The layout is null in three cases: with no Engine, with an Engine but no project, and with a
  // child named "project" of a class other than the project type.
  EXPECT_TRUE(alone.getStartup()->getLayout().is_null());
  EXPECT_TRUE(config_->getStartup()->getLayout().is_null());
  engine_.addChild<TestScreen>("project");  // a "project" of another class
  EXPECT_TRUE(config_->getStartup()->getLayout().is_null());
}

TEST_F(ConfigLayoutTest, StartupListsCompositionsAndCues) {
  // The button text uses only the file stem of this path: 'Use Big "Night" as startup project'.
  auto* project = addProject("/home/show/Big \"Night\".zpp");
  const std::string odd = "Act \"1\" \\ intro";
  auto* timeline = named<TestTimeline>(project, "comp1", odd);
  named<TestCue>(timeline, "cue1", "Start");
  named<TestCue>(timeline, "cue2", "Cue \"B\"");
  // Media directly under a timeline produce no cue option; only the timeline's cues are listed.
  timeline->addChild<TestMedia>("media1");  // no cue
  auto* list = named<TestCueList>(project, "comp2", "Playlist");
  // In a cue list, each media gives a numbered option from 1 ("1", "2", "3"), and the list's cue
  // is ignored.
  for (const char* m : {"media1", "media2", "media3"}) list->addChild<TestMedia>(m);
  list->addChild<TestCue>("cue1");  // no media
  project->addChild<TestScreen>("screen1");

  struct Case {
    const char* comp;
    std::vector<std::string> labels;
  };
  // The cue select (layout[4]) depends on the chosen composition. An empty or unknown comp gives
  // only "Start from zero".
  const Case cases[] = {
      {"", {"Start from zero"}},
      {"comp1", {"Start from zero", "Start", "Cue \"B\""}},
      {"comp2", {"Start from zero", "1", "2", "3"}},
      {"missing", {"Start from zero"}},
  };
  auto* startup = config_->getStartup();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.comp);
    // setValues accepts a comp that names no existing child, as the "missing" case shows.
    ASSERT_TRUE(startup->setValues({{"comp", tc.comp}}));
    // The layout is dumped and reparsed before checking, so only what survives text reaches the
    // checks.
    const json layout = json::parse(startup->getLayout().dump());  // as the browser gets it
    EXPECT_THAT(corvane::test::checkLayout(layout, startup->getValues()), IsEmpty());
    // The composition select lists "none", then each composition's name in child order; the screen
    // is not listed.
    EXPECT_EQ(optionLabels(layout[3]), (std::vector<std::string>{"none", odd, "Playlist"}));
    EXPECT_EQ(layout[3]["options"][1]["value"], "comp1");
    EXPECT_EQ(optionLabels(layout[4]), tc.labels);
  }
  ASSERT_TRUE(startup->setValues({{"comp", "comp2"}}));
  const json layout = startup->getLayout();
  ASSERT_EQ(layout.size(), 6u);
  // Option values are the same number texts as the labels, so the third media has the value "3".
  EXPECT_EQ(layout[4]["options"].at(3)["value"], "3");
  EXPECT_EQ(layout[0]["hide"], json::array({"", "comp,cue,project,play-delay,_button"}));
  const json& button = layout[2];
  EXPECT_EQ(button["text"], "Use Big \"Night\" as startup project");
  EXPECT_EQ(button["disabled"], false);
  EXPECT_EQ(button["value"], json({{"command", "replace-startup-project"},
                                   {"path", "/home/show/Big \"Night\".zpp"}}));
  // The play-delay fader is the sixth widget and shows its value as a time.
  EXPECT_EQ(layout[5]["params"]["format_to_time"], true);
}

TEST_F(ConfigLayoutTest, StartupButtonOfAnUnsavedProjectIsDisabled) {
  addProject("");
  // With an empty path the button is disabled, and its text keeps two spaces where the project
  // name would go.
  const json button = config_->getStartup()->getLayout()[2];
  EXPECT_EQ(button, json::parse(R"({"type": "btn-command", "label": "", "path": "_button",
      "text": "Use  as startup project", "disabled": true,
      "value": {"command": "replace-startup-project", "path": ""}})"));
}

}  // namespace
