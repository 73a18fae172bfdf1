// The project's System: display entries, the output list cut from them,
// owned-output boxes and the writes that rebuild them.

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/nkx/jpath.h"
#include "project/project_fixture.h"
#include "project/system.h"
#include "support/layout_validator.h"

namespace corvane {
namespace {

using project::e_rect;
using project::System;
using test::ProjectFixture;

// Dereferences the lookup without a check; every fixture here has a child at "system".
System& systemOf(ProjectFixture& f) { return *f.project->findByPath<System>("system"); }

// Displays get one-based varnames and names, one row and one column, and primary set only on the
// first. Their x, y, w and h are stored as normalised fractions.
TEST(System, DisplayEntriesAreNormalised) {
  struct Case {
    const char* name;
    test::Monitors monitors;
    std::size_t index;
    float x, y, w, h;
  };
  const Case cases[] = {
      {"second of two side by side", test::sideBySide(), 1, 0.5f, 0.0f, 0.5f, 0.5f},
      {"portrait", {{0, "P", 0, 0, 1080, 1920, true}}, 0, 0.0f, 0.0f, 0.31640625f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(c.monitors, false);
    const json& d = systemOf(f).values()["displays"][c.index];
    EXPECT_EQ(d["varname"], "display_" + std::to_string(c.index + 1));
    EXPECT_EQ(d["name"], "Display " + std::to_string(c.index + 1));
    // The values are compared exactly against float constants, so the stored doubles must equal
    // those floats bit for bit.
    EXPECT_EQ(d["x"].get<double>(), c.x);
    EXPECT_EQ(d["y"].get<double>(), c.y);
    EXPECT_EQ(d["w"].get<double>(), c.w);
    EXPECT_EQ(d["h"].get<double>(), c.h);
    EXPECT_EQ(d["rows"], 1);
    EXPECT_EQ(d["cols"], 1);
    EXPECT_EQ(d["primary"], c.index == 0);
  }
}

// With no monitors, both lists are null rather than empty arrays, and the bounding box of the
// owned outputs is the empty rectangle.
TEST(System, NoMonitorsGiveNullLists) {
  ProjectFixture f({}, false);
  System& s = systemOf(f);
  EXPECT_TRUE(s.values()["displays"].is_null());
  EXPECT_TRUE(s.values()["output-list"].is_null());
  EXPECT_EQ(s.getOutputRect("", true), e_rect{});
}

TEST(System, ConstructionWritesSystemJson) {
  ProjectFixture f(test::single(), false);
  json written;
  // System construction writes system.json into the run directory, and its output list already
  // points at display_1.
  ASSERT_TRUE(nkx::jpath::loadFile(written, f.box.run / "system.json"));
  EXPECT_EQ(written["name"], "System");
  EXPECT_EQ(written["output-list"][0]["display"], "display_1");
}

// Outputs are cut row by row, columns within each row. On 1920x1080, a 3x2 grid gives 640x540
// cells. With 1000 split into 3 columns, the first two take 333 and the last takes 1000 − 666 =
// 334. Names carry (row,col) counted from 1. A single cell keeps the bare display name and reports
// col and row as 1 rather than 0.
TEST(System, SplitsCutTheDisplayRowByRow) {
  struct Case {
    const char* name;
    json rows, cols;
    int ow, oh;
    std::vector<std::vector<int>> rects;  // ox, oy, ow, oh, col, row
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"3x2 on 1920x1080",
       2, 3, 1920, 1080,
       {{0, 0, 640, 540, 0, 0}, {640, 0, 640, 540, 1, 0}, {1280, 0, 640, 540, 2, 0},
        {0, 540, 640, 540, 0, 1}, {640, 540, 640, 540, 1, 1}, {1280, 540, 640, 540, 2, 1}},
       {"Display 1 (1,1)", "Display 1 (1,2)", "Display 1 (1,3)", "Display 1 (2,1)",
        "Display 1 (2,2)", "Display 1 (2,3)"}},
      {"remainder in the last column", 1, 3, 1000, 1000,
       {{0, 0, 333, 1000, 0, 0}, {333, 0, 333, 1000, 1, 0}, {666, 0, 334, 1000, 2, 0}},
       {"Display 1 (1,1)", "Display 1 (1,2)", "Display 1 (1,3)"}},
      {"rows 0 and cols -5 count as 1", 0, -5, 800, 600, {{0, 0, 800, 600, 1, 1}}, {"Display 1"}},
      {"missing rows and cols", nullptr, nullptr, 800, 600, {{0, 0, 800, 600, 1, 1}},
       {"Display 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single(), false);
    System& s = systemOf(f);
    json d = {{"varname", "display_1"}, {"name", "Display 1"}, {"ox", 0},     {"oy", 0},
              {"ow", c.ow},             {"oh", c.oh},        {"primary", true}};
    // A null rows or cols leaves the key out, to cover displays that lack it.
    if (!c.rows.is_null()) d["rows"] = c.rows;
    if (!c.cols.is_null()) d["cols"] = c.cols;
    ASSERT_TRUE(s.setValue("displays", json::array({d})));
    const json& list = s.values()["output-list"];
    ASSERT_EQ(list.size(), c.rects.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json& e = list[i];
      EXPECT_EQ(e["name"], c.names[i]);
      EXPECT_EQ(e["display"], "display_1");
      EXPECT_EQ(e["primary"], true);
      EXPECT_EQ(e["owner"], "");
      const std::vector<int> got = {e["ox"], e["oy"], e["ow"], e["oh"], e["col"], e["row"]};
      EXPECT_EQ(got, c.rects[i]) << i;
    }
    // Cutting the outputs leaves the display entry's own width unchanged.
    EXPECT_EQ(s.values()["displays"][0]["ow"], c.ow);
  }
}

TEST(System, RowsAndColumnsAreClampedTo16) {
  ProjectFixture f(test::single(), false);
  System& s = systemOf(f);
  json d = {{"name", "D"}, {"ow", 1600}, {"oh", 1600}, {"rows", 40}, {"cols", 17}};
  ASSERT_TRUE(s.setValue("displays", json::array({d})));
  // Rows 40 and cols 17 both clamp to 16, giving 16 × 16 = 256 outputs.
  EXPECT_EQ(s.values()["output-list"].size(), 256u);
}

TEST(System, DisplaysWriteClearsOwnersAndIsBounded) {
  ProjectFixture f(test::single());
  System& s = systemOf(f);
  // The single fixture starts with screen1 owning the first output; rewriting the displays must
  // clear that owner.
  EXPECT_EQ(s.values()["output-list"][0]["owner"], "screen1");
  const json displays = s.values()["displays"];
  // Further keys after "displays" still mean the whole array.
  ASSERT_TRUE(s.setValue("displays.0.rows", displays));
  EXPECT_EQ(s.values()["output-list"][0]["owner"], "");
  // A key the System does not handle is refused.
  EXPECT_FALSE(s.setValue("show", true));

  json many = json::array();
  // kMaxDisplays + 1 entries are one too many. The write is refused, the old single display stays,
  // and a message is set.
  for (std::size_t i = 0; i <= System::kMaxDisplays; ++i) many.push_back(displays[0]);
  EXPECT_FALSE(s.setValue("displays", many));
  EXPECT_EQ(s.values()["displays"].size(), 1u);
  EXPECT_FALSE(nkx::jpath::getString(s.message(), "message", "").empty());
}

// With true, the box bounds every owned output: two 1920-wide outputs give 3840. A name bounds
// only that screen's outputs, and an unknown name gives the empty rectangle. With "" and false,
// the box bounds the unowned outputs, and an entry without an owner key counts as unowned.
TEST(System, OutputRectBoundsTheOwnedOutputs) {
  ProjectFixture f(test::sideBySide(), false);
  System& s = systemOf(f);
  json& list = s.values()["output-list"];
  list[0]["owner"] = "screenA";
  list[1]["owner"] = "screenB";
  EXPECT_EQ(s.getOutputRect("", true), (e_rect{0, 0, 3840, 1080}));
  EXPECT_EQ(s.getOutputRect("screenB", false), (e_rect{1920, 0, 1920, 1080}));
  EXPECT_EQ(s.getOutputRect("nobody", false), e_rect{});
  list[0]["owner"] = "";
  EXPECT_EQ(s.getOutputRect("", true), (e_rect{1920, 0, 1920, 1080}));
  EXPECT_EQ(s.getOutputRect("", false), (e_rect{0, 0, 1920, 1080}));  // the unowned ones
  list[0].erase("owner");
  EXPECT_EQ(s.getOutputRect("", false), (e_rect{0, 0, 1920, 1080}));
}

TEST(System, RefreshOutputsEnumeratesAgain) {
  ProjectFixture f(test::single(), false);
  System& s = systemOf(f);
  ::setenv("CORVANE_DISPLAYS", "0,0,1280,720;1280,0,1280,720", 1);
  // The value is copied into a string before unsetenv, since the pointer from getenv may not
  // survive changes to the environment.
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  // With DISPLAY unset, the refresh reads the monitors from CORVANE_DISPLAYS as x,y,w,h groups
  // split by ";". Both variables are restored right after so later tests see the original
  // environment.
  EXPECT_TRUE(s.command("refresh-outputs"));
  ::unsetenv("CORVANE_DISPLAYS");
  if (display != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(s.values()["displays"].size(), 2u);
  EXPECT_EQ(s.values()["output-list"][1]["ox"], 1280);
  // The engine's display width becomes 1280 + 1280 = 2560.
  EXPECT_EQ(f.engine.displays.width, 2560);
}

TEST(System, Layout) {
  ProjectFixture f(test::single(), false);
  System& s = systemOf(f);
  const json layout = s.getLayout();
  EXPECT_TRUE(test::checkLayout(layout, s.values()).empty());
  // Building the layout is followed by a _varname of "system" in the values.
  EXPECT_EQ(s.values()["_varname"], "system");
  EXPECT_EQ(layout.size(), 4u);
}

}  // namespace
}  // namespace corvane
