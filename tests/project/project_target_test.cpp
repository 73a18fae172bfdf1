// The project's output target: display selection, the rectangle and its
// text, reset and test buttons, splits, and what a calibration path must be.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

#include "engine/globals.h"
#include "foundation/nkx/jpath.h"
#include "project/project.h"
#include "platform/window/headless_window_system.h"
#include "project_fixture.h"
#include "render/targets/zsys/manager.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;

// Builds a values tree holding only the two-entry display list at
// "target.sys-displays.output.displays". Status 1 selects a display and 0 leaves it out. The
// geometry matches sideBySide: each display is 1920x1080, and the second starts at x 1920.
json displaysWith(int firstStatus, int secondStatus) {
  json d = json::array();
  d.push_back({{"name", "display 1"}, {"status", firstStatus}, {"ox", 0}, {"oy", 0}, {"ow", 1920}, {"oh", 1080}});
  d.push_back({{"name", "display 2"}, {"status", secondStatus}, {"ox", 1920}, {"oy", 0}, {"ow", 1920}, {"oh", 1080}});
  json values;
  jp::set(values, "target.sys-displays.output.displays", d);
  return values;
}

// Each case selects displays and checks two results: the target rectangle in pixels, and the
// bounding box as fractions. For "second", only display 2 is selected, so the rectangle is
// 1920,0,1920,1080. Its box x and w are both 0.5, because 1920 is half of the 3840-wide desktop.
// For "none", every value is 0.
TEST(ProjectTarget, DisplaySelection) {
  test::ProjectFixture f(test::sideBySide());
  struct Case {
    const char* name;
    int first, second;
    int x, y, w, h;
    float bx, by, bw, bh;
  } cases[] = {
      {"second", 0, 1, 1920, 0, 1920, 1080, 0.5f, 0.0f, 0.5f, 0.5f},
      {"both", 1, 1, 0, 0, 3840, 1080, 0.0f, 0.0f, 1.0f, 0.5f},
      {"none", 0, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The first argument names the key that changed, while the tree carries the list at
    // "output.displays". The call must return true for the selection to be applied.
    ASSERT_TRUE(f.project->setValue("target.sys-displays.displays", displaysWith(k.first, k.second)));
    const json& v = f.project->values();
    EXPECT_EQ(jp::getInt64(v, "target.x", -1), k.x);
    EXPECT_EQ(jp::getInt64(v, "target.y", -1), k.y);
    EXPECT_EQ(jp::getInt64(v, "target.w", -1), k.w);
    EXPECT_EQ(jp::getInt64(v, "target.h", -1), k.h);
    EXPECT_FLOAT_EQ(jp::getFloat(v, "target.sys-displays.output.bounding-box.x", -1), k.bx);
    EXPECT_FLOAT_EQ(jp::getFloat(v, "target.sys-displays.output.bounding-box.y", -1), k.by);
    EXPECT_FLOAT_EQ(jp::getFloat(v, "target.sys-displays.output.bounding-box.w", -1), k.bw);
    EXPECT_FLOAT_EQ(jp::getFloat(v, "target.sys-displays.output.bounding-box.h", -1), k.bh);
    // The stored list keeps the status that was written for display 2, so the selection reads back
    // from the values.
    EXPECT_EQ(jp::find(v, "target.sys-displays.output.displays")[1]["status"], k.second);
  }
  // Only the displays key under "sys-displays" and the known split keys are accepted. Any other
  // path under "target" returns false.
  EXPECT_FALSE(f.project->setValue("target.sys-displays.other", json::object()));
  EXPECT_FALSE(f.project->setValue("target.elsewhere.displays", json::object()));
  EXPECT_FALSE(f.project->setValue("target.sys-displays.splits.other", json::object()));
}

TEST(ProjectTarget, RectangleTextResetAndTestButton) {
  test::ProjectFixture f(test::sideBySide());
  // The test-button checks below read "show-test" from the engine's globals, which live in this
  // child.
  f.engine.addChild<Globals>("global");
  ASSERT_TRUE(f.project->setValues({{"target", {{"w", 960.7}}}}));
  EXPECT_EQ(f.project->values()["target"]["w"], 960);  // cut toward zero
  // The text form is x,y,w,h as fractions with four decimals. Here w is 960 of the 3840 desktop
  // width, giving 0.2500, and h is still 0.
  EXPECT_EQ(f.project->values()["target"]["sys-displays"], "0.0000,0.0000,0.2500,0.0000");
  ASSERT_TRUE(f.project->setValues({{"target", {{"x", 1920}, {"h", 1080}}}}));
  // Setting x to 1920 gives 0.5000, and h 1080 gives 0.5000, matching the bounding-box h in
  // DisplaySelection.
  EXPECT_EQ(f.project->values()["target"]["sys-displays"], "0.5000,0.0000,0.2500,0.5000");

  // The flag is cleared first so that the test can see the reset set it again.
  f.engine.outputChanged = false;
  // The reset button zeroes x, w and h and empties both the text form and the calibration path
  // "zwf".
  ASSERT_TRUE(f.project->setValues({{"control", {{"reset-button", 1}}}}));
  const json& t = f.project->values()["target"];
  EXPECT_EQ(t["x"], 0);
  EXPECT_EQ(t["w"], 0);
  EXPECT_EQ(t["h"], 0);
  EXPECT_EQ(t["sys-displays"], "");
  EXPECT_EQ(t["zwf"], "");
  EXPECT_TRUE(f.engine.outputChanged.load());

  // Each press moves "show-test" one step through a cycle of three: 1, then 2, then back to 0.
  for (int want : {1, 2, 0}) {
    ASSERT_TRUE(f.project->setValues({{"control", {{"test-button", 1}}}}));
    EXPECT_EQ(jp::getInt64(f.engine.getGlobals(), "show-test", -1), want);
  }

  // The text form takes front-end commands and keeps its value.
  f.engine.outputChanged = false;
  // A JSON command string in the text field is run as a command. It is logged, the field ends up
  // empty, and the output is marked changed.
  ASSERT_TRUE(f.project->setValues({{"target", {{"sys-displays", R"({"cmd": "identify"})"}}}}));
  EXPECT_EQ(f.project->values()["target"]["sys-displays"], "");
  EXPECT_TRUE(f.engine.outputChanged.load());
  EXPECT_TRUE(f.box.logged("sys-displays cmd=identify"));

  // For "count", onValueChange stores the input bounded and truncated toward zero: 250 becomes
  // 100, -3 becomes 0, and 42.9 becomes 42.
  struct Count {
    json in;
    int want;
  } counts[] = {{250, 100}, {-3, 0}, {42.9, 42}};
  for (const Count& c : counts) {
    json stored = 0;
    // It returns true even when the value had to be bounded.
    EXPECT_TRUE(f.project->onValueChange("count", stored, c.in));
    EXPECT_EQ(stored, c.want) << c.in;
  }
}

TEST(ProjectTarget, Splits) {
  test::ProjectFixture f(test::single());
  // The helper puts the value into a tree at the same splits path it names, the same way setValue
  // receives its input in DisplaySelection.
  auto write = [&](const char* key, json v) {
    json values;
    jp::set(values, std::string("target.sys-displays.splits.") + key, std::move(v));
    return f.project->setValue(std::string("target.sys-displays.splits.") + key, values);
  };
  ASSERT_TRUE(write("rows", 2));
  ASSERT_TRUE(write("cols", 3));
  const json items = jp::find(f.project->values(), "target.sys-displays.splits.items");
  // Two rows by three columns gives six items, listed row by row.
  ASSERT_EQ(items.size(), 6u);
  const char* ids[] = {"0,0", "0,1", "0,2", "1,0", "1,1", "1,2"};
  for (std::size_t n = 0; n < 6; ++n) {
    EXPECT_EQ(items[n]["id"], ids[n]);
    // The x of an item is its column over 3, and y is its row over 2. For example, item 4 is row
    // 1, column 1: its id is "1,1", x is 1/3 and y is 0.5.
    EXPECT_FLOAT_EQ(items[n]["x"].get<float>(), static_cast<float>(n % 3) / 3.0f);
    EXPECT_FLOAT_EQ(items[n]["y"].get<float>(), n < 3 ? 0.0f : 0.5f);
    EXPECT_EQ(items[n]["status"], 0);
    EXPECT_EQ(items[n]["disable"], false);
  }

  json changed = items;
  changed[4]["status"] = 1;
  // A list of the same length with one status changed is accepted, and the log names the index and
  // the id of the changed item.
  ASSERT_TRUE(write("items", changed));
  EXPECT_TRUE(f.box.logged("item 4 changed (1,1)"));
  EXPECT_EQ(jp::find(f.project->values(), "target.sys-displays.splits.items")[4]["status"], 1);

  json longer = changed;
  longer.push_back(changed[0]);
  EXPECT_FALSE(write("items", longer));  // a wrong count changes nothing
  // After the refused write, the stored list is still the one with item 4's status set to 1.
  EXPECT_EQ(jp::find(f.project->values(), "target.sys-displays.splits.items"), changed);

  ASSERT_TRUE(write("show", true));
  EXPECT_EQ(jp::find(f.project->values(), "target.sys-displays.splits.show"), true);
  ASSERT_TRUE(write("rows", 0));
  // With zero rows, the item list is removed rather than left empty.
  EXPECT_TRUE(jp::find(f.project->values(), "target.sys-displays.splits.items").is_null());
  EXPECT_FALSE(write("cols", 100000));  // would make a list of millions
}

TEST(ProjectTarget, CalibrationPathMustNameATarget) {
  test::ProjectFixture f(test::single());
  // "notes.txt" has the wrong extension, while "folder.zwf" has the right extension but is a
  // directory.
  const std::filesystem::path notZwf = f.box.root / "notes.txt";
  const std::filesystem::path folderZwf = f.box.root / "folder.zwf";
  test::EngineSandbox::writeFile(notZwf, "x");
  std::filesystem::create_directories(folderZwf);
  struct Case {
    const char* name;
    std::string path;
  } refused[] = {
      {"a file of another kind", notZwf.string()},
      {"a missing calibration", (f.box.root / "missing.zwf").string()},
      {"a folder", folderZwf.string()},
      {"a relative escape", "../../etc/passwd"},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.name);
    // Each refused path leaves "zwf" empty and sets a message that explains what a calibration
    // target must be.
    EXPECT_FALSE(f.project->setValues({{"target", {{"zwf", k.path}}}}));
    EXPECT_EQ(f.project->values()["target"]["zwf"], "");
    EXPECT_NE(f.project->message().dump().find("calibration target must be"), std::string::npos);
  }
  // An accepted path needs the GL thread; without one the write fails at once.
  EXPECT_FALSE(f.project->setValues({{"target", {{"zwf", "$[zsys]/[display]/a/0,0,10,10"}}}}));
  // The path has the "$[zsys]/[display]/name/x,y,w,h" form, so it passes the checks. The write
  // then fails only because no GL thread exists, and the log says so.
  EXPECT_TRUE(f.box.logged("the GL thread is not running"));
  EXPECT_EQ(f.project->values()["target"]["zwf"], "");
}

TEST(ProjectTarget, CalibrationLoadRunsOnTheGlThread) {
  // A headless window system is installed before any window is made. It is cleared at the end,
  // after the fixture and its windows are gone.
  platform::window::setWindowSystem(std::make_unique<platform::window::HeadlessWindowSystem>());
  {
    test::ProjectFixture f(test::sideBySide());
    // A zsys manager is started under "target-manager" for the calibration load to use.
    f.engine.addChild<Obj>("target-manager")->addChild<th::zsys::Manager>("zsys")->start();
    auto* root = f.engine.addChild<WindowManager>("window-manager", platform::window::HICON{0})
                     ->addChild<Window>("root-wnd");
    ASSERT_TRUE(root->create("Corvane2", {}));
    for (int i = 0; i < 11; ++i) root->setRect(0, 0, 64, 48);
    ASSERT_TRUE(f.engine.start_GL());
    // Polls every millisecond, for at most 20000 tries, until the GL thread reports it is running.
    for (int i = 0; i < 20000 && f.engine.glState.load() != Engine::kGlRunning; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(f.engine.glState.load(), Engine::kGlRunning);

    // The trailing numbers give the rectangle. Once loaded, x, y, w and h take them, and the text
    // form becomes 0.5000,0.0000,0.5000,0.5000 on the 3840-wide desktop.
    const std::string path = "$[zsys]/[display]/right/1920,0,1920,1080";
    ASSERT_TRUE(f.project->setValues({{"target", {{"zwf", path}}}}));
    const json& t = f.project->values()["target"];
    EXPECT_EQ(t["x"], 1920);
    EXPECT_EQ(t["y"], 0);
    EXPECT_EQ(t["w"], 1920);
    EXPECT_EQ(t["h"], 1080);
    EXPECT_EQ(t["zwf"], path);
    EXPECT_EQ(t["sys-displays"], "0.5000,0.0000,0.5000,0.5000");
    // The log lines show the load ran through the zsys manager and found one output.
    EXPECT_TRUE(f.box.logged("Total Size=1920x1080"));
    EXPECT_TRUE(f.box.logged("get-out-count=1"));
    // The Engine stops its GL thread before its children go.
  }
  platform::window::setWindowSystem(nullptr);
}

}  // namespace
}  // namespace corvane
