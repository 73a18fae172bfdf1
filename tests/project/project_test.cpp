// The project root: construction against the desktop's monitors, the
// default screen and field, lookups, status collection, the guarded
// "path", its inspector and the background autosave.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/jpath.h"
#include "project/field.h"
#include "project/media_ops.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/system.h"
#include "support/hang_guard.h"
#include "support/layout_validator.h"

namespace corvane {
namespace {

using project::Field;
using project::Screen;
using project::System;
using test::Monitors;
using test::ProjectFixture;

// Returns the names of the direct children, in the order the object holds them.
std::vector<std::string> childNames(const Obj& obj) {
  std::vector<std::string> names;
  for (const auto& c : obj.children()) names.push_back(c->name());
  return names;
}

struct ConstructionCase {
  const char* name;
  Monitors monitors;
  json displays;        // "target.sys-displays.output.displays" as x, y, w, h per entry
  const char* owned;    // display varname of the output the default screen owns, "" none
};

// Construction always makes "system", "screen1" and "field1", even when there are no monitors.
// What changes with the monitors is the display list and which output the default screen owns.
TEST(Project, ConstructionFollowsTheDesktop) {
  const ConstructionCase cases[] = {
      {"two side by side", test::sideBySide(), json::parse("[[0,0,0.5,0.5],[0.5,0,0.5,0.5]]"),
       "display_2"},
      {"one display", test::single(), json::parse("[[0,0,1,1]]"), "display_1"},
      {"none", {}, nullptr, ""},
  };
  for (const ConstructionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(c.monitors);
    Project& p = *f.project;
    EXPECT_EQ(childNames(p), (std::vector<std::string>{"system", "screen1", "field1"}));
    EXPECT_NE(p.uid(), 0u);
    for (const auto& child : p.children()) EXPECT_NE(child->uid(), 0u) << child->name();

    const json& shown = nkx::jpath::find(p.values(), "target.sys-displays.output.displays");
    // With no monitors, the display list is absent, not an empty array.
    if (c.displays.is_null()) {
      EXPECT_TRUE(shown.is_null());
    } else {
      ASSERT_EQ(shown.size(), c.displays.size());
      for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]["name"], "display " + std::to_string(i + 1));
        EXPECT_EQ(shown[i]["status"], 0);
        // Positions and sizes are fractions of the desktop width. Side by side, the second display
        // has x 0.5 and w 0.5. A single display has w 1.
        EXPECT_DOUBLE_EQ(shown[i]["x"].get<double>(), c.displays[i][0].get<double>());
        EXPECT_DOUBLE_EQ(shown[i]["y"].get<double>(), c.displays[i][1].get<double>());
        EXPECT_DOUBLE_EQ(shown[i]["w"].get<double>(), c.displays[i][2].get<double>());
        EXPECT_DOUBLE_EQ(shown[i]["h"].get<double>(), c.displays[i][3].get<double>());
        // "ow" keeps the width in pixels, next to the fractions.
        EXPECT_EQ(shown[i]["ow"], 1920);
      }
    }
    // The bounding-box width is 1.0 in every case, including the case with no monitors.
    EXPECT_EQ(nkx::jpath::getDouble(p.values(), "target.sys-displays.output.bounding-box.w", 0),
              1.0);

    // The default screen owns one output: the only one, or the first
    // that is not the primary display.
    const json& outputs = p.findByPath<System>("system")->values()["output-list"];
    // Scans the output list for the entry owned by "screen1". A list that is not an array yields
    // no owner, as in the case with no monitors.
    std::string owned;
    for (const json& o : outputs.is_array() ? outputs : json::array())
      if (o["owner"] == "screen1") owned = o["display"];
    EXPECT_EQ(owned, c.owned);

    EXPECT_EQ(nkx::jpath::getString(p.findChild("screen1")->values(), "name", ""), "Screen #1");
    const json& field = p.findChild("field1")->values();
    EXPECT_EQ(nkx::jpath::getString(field, "name", ""), "Field #1");
    // The field refers to its screen by a "$[screens]/" path.
    EXPECT_EQ(nkx::jpath::getString(field, "screen", ""), "$[screens]/screen1");
    // One screen and one field have been made, so the next index for each is 2.
    EXPECT_EQ(nkx::jpath::getInt64(p.values(), "varindex.screen", 0), 2);
    EXPECT_EQ(nkx::jpath::getInt64(p.values(), "varindex.field", 0), 2);
    EXPECT_EQ(nkx::jpath::getString(p.values(), "corvane-version", "-"), f.engine.versionText);
  }
}

TEST(Project, WithoutDefaultScreenHoldsOnlyTheSystem) {
  ProjectFixture f(test::single(), false);
  // Without the default screen, the only child is the system. There is no composition status, and
  // nextCompositionIndex counts up from 1 on each call.
  EXPECT_EQ(childNames(*f.project), std::vector<std::string>{"system"});
  EXPECT_EQ(f.project->findScreen("screen1"), nullptr);
  EXPECT_TRUE(f.project->getCompositionStatus().is_null());
  EXPECT_EQ(f.project->nextCompositionIndex(), 1);
  EXPECT_EQ(f.project->nextCompositionIndex(), 2);
}

TEST(Project, UpdatePlacesScreensAndFields) {
  ProjectFixture f(test::sideBySide());
  Project& p = *f.project;
  p.update(0.0);
  auto* screen = p.findByPath<Screen>("screen1");
  auto* field = p.findByPath<Field>("field1");
  // After one update, the screen has an output rectangle, and the field takes the same rectangle,
  // a pointer to the screen and the screen's uid as "screen-uid".
  EXPECT_EQ(screen->outputRect, (project::e_rect{0, 0, 1920, 1080}));
  EXPECT_EQ(field->rect, (project::e_rect{0, 0, 1920, 1080}));
  EXPECT_EQ(field->screen, screen);
  EXPECT_EQ(nkx::jpath::getInt64(field->values(), "screen-uid", 0),
            static_cast<std::int64_t>(screen->uid()));
}

TEST(Project, FindScreenFallsBackToTheFirst) {
  ProjectFixture f(test::single());
  Project& p = *f.project;
  Screen* first = p.findByPath<Screen>("screen1");
  auto* second = p.addChild<Screen>("screen2");
  // findScreen accepts a name with or without the "$[screens]/" prefix. An unknown or empty name
  // returns the first screen.
  EXPECT_EQ(p.findScreen("$[screens]/screen2"), second);
  EXPECT_EQ(p.findScreen("screen2"), second);
  EXPECT_EQ(p.findScreen("$[screens]/nope"), first);
  EXPECT_EQ(p.findScreen(""), first);
}

// A media of the family the project collects, without a media library.
class StatusMedia : public Obj {
 public:
  // The second name gives the family that getMediaStatus collects, so no media library is needed.
  CORVANE_OBJ_TYPE("class test::StatusMedia", "class corvane::Media")
  StatusMedia(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
};

TEST(Project, MediaStatusIsKeyedByUidOverTheWholeTree) {
  ProjectFixture f(test::single());
  // Before any media exists, the status is null.
  EXPECT_TRUE(f.project->getMediaStatus().is_null());
  project::e_media_ops ops;
  ops.getStatus = [](Obj& m) { return json{{"name", m.name()}}; };
  project::setMediaOps(ops);
  Obj* holder = f.project->addChild<Obj>("holder");
  // The uids are set by hand so that the expected keys are known, and one media object is nested
  // under a plain object.
  holder->addChild<StatusMedia>("deep")->setUid(7);
  f.project->addChild<StatusMedia>("top")->setUid(12);
  const json status = f.project->getMediaStatus();
  // The media operations are global, so they are cleared before any check can fail and leave them
  // set.
  project::setMediaOps({});
  // Keys are the uids written as strings, and nested objects are found as well as direct children.
  EXPECT_EQ(status, json::parse(R"({"7": {"name": "deep"}, "12": {"name": "top"}})"));
}

TEST(Project, PathIsNotWrittenThroughValues) {
  ProjectFixture f(test::single());
  Project& p = *f.project;
  // Writing "path" through setValues is refused. The stored path stays empty, and a message says
  // where the path is set.
  EXPECT_FALSE(p.setValues(json{{"path", "/etc/passwd"}}));
  EXPECT_EQ(nkx::jpath::getString(p.values(), "path", "-"), "");
  EXPECT_EQ(nkx::jpath::getString(p.message(), "message", ""),
            "The project path is set by load, save and rename");
  EXPECT_TRUE(p.setValues(json{{"name", "Show"}}));
  EXPECT_EQ(nkx::jpath::getString(p.values(), "name", ""), "Show");
}

TEST(Project, LayoutListsTheObjects) {
  ProjectFixture f(test::single());
  const json layout = f.project->getLayout();
  // checkLayout returns a list of problems, so an empty result means the layout matches the
  // values.
  EXPECT_TRUE(test::checkLayout(layout, f.project->values()).empty());
  ASSERT_EQ(layout.size(), 1u);
  const json& sections = layout[0]["items"];
  ASSERT_EQ(sections.size(), 6u);
  EXPECT_EQ(sections[1]["items"][0]["label"], "system");
  EXPECT_EQ(sections[2]["items"][0]["label"], "Screen #1");
  EXPECT_EQ(sections[2]["items"][0]["value"]["uid"], f.project->findChild("screen1")->uid());
  EXPECT_EQ(sections[2]["items"][1]["value"]["command"], "add-screen&load");
  EXPECT_EQ(sections[3]["items"][0]["label"], "Field #1");
  // The label is compared exactly, including its trailing space.
  EXPECT_EQ(sections[5]["items"][1]["label"], "Autosave period (min) ");
}

// ---------------------------------------------------------------- autosave

double fakeNow = 0.0;
// The project's clock can be replaced, so tests move time by assigning fakeNow before each update.
double fakeClock() { return fakeNow; }

// Writes "autosave" use and period into the system config. The period is text, so non-numbers can
// be tested.
void setAutosave(Engine& e, bool use, const char* period) {
  ASSERT_TRUE(getConfig(&e)->getSystem()->setValues(
      json{{"autosave", {{"use", use}, {"period", period}}}}));
}

// The copy is synced to disk, which a busy disk may take seconds for.
bool waitIdle(const Project& p) {
  // Returns false if the background copy is still busy after 60 seconds.
  return test::waitUntil([&] { return !p.autosaveBusy(); }, std::chrono::seconds(60));
}

TEST(ProjectAutosave, StartsOncePerPeriod) {
  struct Case {
    const char* name;
    bool use;
    const char* period;
    double notYet;  // a tick before the period is over
    double due;     // the first tick at which it is due (0: never)
  };
  // A period of 0 or a non-number falls back to 5 seconds, and 10 minutes is 600 seconds. When
  // autosave is switched off, nothing starts even after a very long wait.
  const Case cases[] = {
      {"0 minutes is the 5 s minimum", true, "0", 4.99, 5.0},
      {"10 minutes", true, "10", 599.9, 600.0},
      {"no number", true, "soon", 4.0, 5.0},
      {"switched off", false, "0", 1e6, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    Project& p = *f.project;
    setAutosave(f.engine, c.use, c.period);
    p.clock = fakeClock;
    // The last autosave time starts at 0, so the due tick equals the period.
    p.autosaveTime = 0.0;
    fakeNow = c.notYet;
    p.update(0.0);
    EXPECT_EQ(p.autosaveTime, 0.0);
    if (c.due == 0.0) continue;
    fakeNow = c.due;
    p.update(0.0);
    EXPECT_EQ(p.autosaveTime, c.due);
    // autosaveInterval is the period in seconds, here equal to the due tick because counting
    // starts at 0.
    EXPECT_EQ(p.autosaveInterval, c.due);
    EXPECT_FALSE(p.saved);  // no path: nothing to write
  }
}

TEST(ProjectAutosave, WritesTheTreeAndCountsOnlyAWrittenCopy) {
  ProjectFixture f(test::single());
  Project& p = *f.project;
  setAutosave(f.engine, true, "0");
  p.clock = fakeClock;
  fakeNow = 0.0;
  p.autosaveTime = 0.0;
  // The path is placed directly into the values, since setValues refuses it.
  nkx::jpath::set(p.values(), "path", "C:\\shows\\show.final.zpp");

  // The folder cannot be made: nothing counts as saved and the next period
  // tries again.
  const std::filesystem::path folder = f.box.work / "autosave";
  // A file named "autosave" is in the way, so the autosave folder cannot be made.
  test::EngineSandbox::writeFile(folder, "in the way");
  fakeNow = 5.0;
  p.update(0.0);
  ASSERT_TRUE(waitIdle(p));
  // This second update collects the failed result: saved stays false and no text is shown.
  p.update(0.0);
  EXPECT_FALSE(p.saved);
  EXPECT_TRUE(p.lastAutosaveText.empty());

  std::filesystem::remove(folder);
  fakeNow = 10.0;
  p.update(0.0);
  ASSERT_TRUE(waitIdle(p));
  fakeNow = 10.5;
  p.update(0.0);
  EXPECT_TRUE(p.saved);
  // saveTime is the tick at which the finished copy was collected (10.5), not the tick at which it
  // started (10).
  EXPECT_EQ(p.saveTime, 10.5);
  // The copy's name is the project file's stem, "show.final", followed by "_autosave_" and an
  // index, where 0 is the newest.
  const std::filesystem::path newest = folder / "show.final_autosave_0.zpp";
  ASSERT_TRUE(std::filesystem::exists(newest));
  json saved;
  ASSERT_TRUE(nkx::jpath::loadFile(saved, newest));
  EXPECT_EQ(saved["_type"], "class corvane::Project");
  EXPECT_EQ(saved["elements"][0]["_varname"], "system");

  // Unchanged tree: no second copy.
  fakeNow = 20.0;
  p.update(0.0);
  ASSERT_TRUE(waitIdle(p));
  EXPECT_FALSE(std::filesystem::exists(folder / "show.final_autosave_1.zpp"));

  // A change is written as the new newest copy, the old one moves up.
  nkx::jpath::set(p.values(), "name", "Changed");
  fakeNow = 30.0;
  p.update(0.0);
  ASSERT_TRUE(waitIdle(p));
  // After the change, a copy with index 1 exists, because the earlier newest copy moved up from 0.
  EXPECT_TRUE(std::filesystem::exists(folder / "show.final_autosave_1.zpp"));
}

}  // namespace
}  // namespace corvane
