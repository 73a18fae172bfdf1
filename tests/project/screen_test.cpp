// Screens (model side): canvas size, place among the owned outputs, the
// single-value writes that reach the System, and the inspector.

#include <gtest/gtest.h>

#include "foundation/nkx/jpath.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/system.h"
#include "support/layout_validator.h"

namespace corvane {
namespace {

using project::e_rect;
using project::Screen;
using project::System;
using test::ProjectFixture;

// Empty strings take the size from the output. Otherwise the leading digits are read, with leading
// space skipped ("800px" gives 800, " 600" gives 600). Text with no digits gives 0.
TEST(Screen, CanvasSize) {
  struct Case {
    const char* name;
    const char* w;
    const char* h;
    int wantW, wantH;
  };
  const Case cases[] = {
      {"from the output", "", "", 1920, 1080},
      {"own size", "1280", "720", 1280, 720},
      {"leading digits", "800px", " 600", 800, 600},
      {"no digits", "wide", "-", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own fixture, so one case's w and h cannot carry over to the next.
    ProjectFixture f(test::single());
    f.project->update(0.0);
    auto* screen = f.project->findByPath<Screen>("screen1");
    // The values are written after the update and read back without another update, so getWidth
    // and getHeight reflect the current values when called.
    nkx::jpath::set(screen->values(), "w", c.w);
    nkx::jpath::set(screen->values(), "h", c.h);
    EXPECT_EQ(screen->getWidth(), c.wantW);
    EXPECT_EQ(screen->getHeight(), c.wantH);
  }
}

// The place is read from the System's list at call time, so the owner edits below take effect
// without an update.
TEST(Screen, PlaceAmongTheOwnedOutputs) {
  ProjectFixture f(test::sideBySide(), false);
  auto* a = f.project->addChild<Screen>("screenA");
  auto* b = f.project->addChild<Screen>("screenB");
  auto* c = f.project->addChild<Screen>("screenC");
  json& list = f.project->findByPath<System>("system")->values()["output-list"];
  list[0]["owner"] = "screenA";
  list[1]["owner"] = "screenB";
  EXPECT_EQ(a->getOutputRect(), (e_rect{0, 0, 1920, 1080}));
  EXPECT_EQ(b->getOutputRect(), (e_rect{1920, 0, 1920, 1080}));
  EXPECT_EQ(c->getOutputRect(), (e_rect{0, 0, 0, 0}));
  // Once output 0 has no owner, screenB's place starts at x 0, although its output is still the
  // second one. A screen's place therefore depends on which other outputs are owned.
  list[0]["owner"] = "";
  EXPECT_EQ(b->getOutputRect(), (e_rect{0, 0, 1920, 1080}));
}

TEST(Screen, OutputListWriteGoesToTheSystem) {
  ProjectFixture f(test::sideBySide());
  auto* screen = f.project->findByPath<Screen>("screen1");
  System* system = f.project->findByPath<System>("system");
  // This is a copy, so the System's list stays unchanged until setValue hands the edited list
  // over.
  json list = system->values()["output-list"];
  list[0]["owner"] = "screen1";
  list[1]["owner"] = "";
  // The write lands in the System's values and in output-list.json in the run directory. It logs
  // screen1's new place, 0,0 1920x1080, since screen1 now owns only the first output.
  ASSERT_TRUE(screen->setValue("output-list", list));
  EXPECT_EQ(system->values()["output-list"], list);
  json written;
  ASSERT_TRUE(nkx::jpath::loadFile(written, f.box.run / "output-list.json"));
  EXPECT_EQ(written, list);
  EXPECT_TRUE(f.box.logged("0,0 1920x1080"));
}

// Any path that starts with target.sys-displays.displays, with or without more keys, stores the
// whole target.sys-displays member of the written object. The splits.items path stores only the
// items array. Every other key is refused.
TEST(Screen, SysDisplayWrites) {
  struct Case {
    const char* name;
    const char* path;
    bool accepted;
    const char* stored;  // System value path that receives the member
    json want;
  };
  const json written = json::parse(R"({"target": {"sys-displays": {"a": 1,
      "splits": {"items": [1, 2]}}}})");
  const Case cases[] = {
      {"displays", "target.sys-displays.displays", true, "target.sys-displays",
       written["target"]["sys-displays"]},
      {"displays with more keys", "target.sys-displays.displays.x", true, "target.sys-displays",
       written["target"]["sys-displays"]},
      {"split items", "target.sys-displays.splits.items", true,
       "target.sys-displays.splits.items", json::array({1, 2})},
      {"other third key", "target.sys-displays.rows", false, "", nullptr},
      {"splits without items", "target.sys-displays.splits.rows", false, "", nullptr},
      {"unknown", "name", false, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    auto* screen = f.project->findByPath<Screen>("screen1");
    EXPECT_EQ(screen->setValue(c.path, written), c.accepted);
    // An empty stored path marks a refused write, so the System is not inspected for it.
    if (*c.stored) {
      EXPECT_EQ(nkx::jpath::find(f.project->findByPath<System>("system")->values(), c.stored),
                c.want);
    }
  }
  // A values object without the member stores null.
  ProjectFixture f(test::single());
  // When the written object lacks the member, the key is still created under splits and holds
  // null.
  auto* screen = f.project->findByPath<Screen>("screen1");
  ASSERT_TRUE(screen->setValue("target.sys-displays.splits.items", json::object()));
  const json& sys = f.project->findByPath<System>("system")->values();
  EXPECT_TRUE(nkx::jpath::find(sys, "target.sys-displays.splits").contains("items"));
}

TEST(Screen, LayoutCarriesTheOutputs) {
  ProjectFixture f(test::single());
  auto* screen = f.project->findByPath<Screen>("screen1");
  System* system = f.project->findByPath<System>("system");
  // Building the layout also copies the System's output list into the screen's values and sets the
  // zwfpar defaults; both are checked below.
  const json layout = screen->getLayout();
  EXPECT_TRUE(test::checkLayout(layout, screen->values()).empty());
  ASSERT_EQ(layout.size(), 6u);
  EXPECT_EQ(layout[2]["items"][0]["screen_uid"], screen->uid());
  // The sixth layout entry nests the output rows. Each row names the System by its uid as a
  // string, the owning screen's name and its displayed name "Screen #1".
  const json& splits = layout[5]["items"][0]["items"][0];
  EXPECT_EQ(splits["uid"], std::to_string(system->uid()));
  EXPECT_EQ(splits["owner"], "screen1");
  EXPECT_EQ(splits["owner-name"], "Screen #1");
  EXPECT_EQ(screen->values()["output-list"], system->values()["output-list"]);
  // The expected value is 2.2f widened to double, so the stored default carries float precision
  // rather than the double 2.2.
  EXPECT_DOUBLE_EQ(screen->values()["zwfpar"]["inputGamma"].get<double>(),
                   static_cast<double>(2.2f));
}

// The single fixture starts with screen1 owning the first output, as the System tests show. The
// command logs itself, calls refreshAll, and leaves the rebuilt list with no owners.
TEST(Screen, RefreshOutputsCommand) {
  ProjectFixture f(test::single());
  auto* screen = f.project->findByPath<Screen>("screen1");
  EXPECT_TRUE(screen->command("refresh-outputs"));
  EXPECT_TRUE(f.box.logged("Command = refresh-outputs"));
  EXPECT_TRUE(f.box.logged("refreshAll()"));
  // The rebuilt list has no owners.
  EXPECT_EQ(f.project->findByPath<System>("system")->values()["output-list"][0]["owner"], "");
}

}  // namespace
}  // namespace corvane
