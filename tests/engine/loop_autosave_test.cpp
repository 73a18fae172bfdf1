// The main loop's in-place autosave and its schedule.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/globals.h"
#include "engine/loop/in_place_autosave.h"
#include "engine/loop/loop_clock.h"
#include "engine/trash.h"
#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/jpath.h"
#include "project/project.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// loop::setClock takes a plain function, so the test clock is a free function reading this global.
// Each case moves the global, and the end of the test passes nullptr to setClock.
double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

// The text is read as minutes and turned into seconds, with 30 s as the lowest result. Text with
// no number, empty text and negatives all give 30. "2.5min" reads its leading 2.5, giving 150.
TEST(LoopAutosave, PeriodIsAtLeastThirtySeconds) {
  struct Case {
    const char* text;
    double seconds;
  } cases[] = {{"0.1", 30}, {"abc", 30}, {"", 30}, {"1", 60}, {"10", 600}, {"2.5min", 150}, {"-4", 30}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(loop::autosavePeriodSeconds(c.text), c.seconds) << c.text;
}

// Each case builds a new engine with globals, a trash and a project, sets the last autosave to 100
// s and advances the clock by `at`. A write needs autosave on, a non-empty path, a full period
// elapsed and a folder that exists. After a write the project is marked saved, the file holds a
// Project, and autosaveInterval equals the time elapsed.
TEST(LoopAutosave, WritesThePathOncePerPeriod) {
  EngineSandbox box;
  loop::setClock(&fakeClock);
  struct Case {
    const char* name;
    bool use;
    const char* period;
    std::string path;     // project "path"; empty for an unsaved project
    double at;            // seconds after the last autosave
    bool written;
  } cases[] = {
      {"off never writes", false, "0.1", "p.zpp", 10000, false},
      {"0.1 min: not before 30 s", true, "0.1", "p.zpp", 29, false},
      {"0.1 min: at 30 s", true, "0.1", "p.zpp", 30, true},
      {"no number: 30 s", true, "x", "p.zpp", 30, true},
      {"1 min: not at 30 s", true, "1", "p.zpp", 30, false},
      {"empty path writes nothing", true, "0.1", "", 30, false},
      {"folder missing: not marked", true, "0.1", "missing/p.zpp", 30, false},
  };
  for (const Case& c : cases) {
    Engine e("engine", box.work, box.documents);
    e.addChild<Globals>("global");
    e.addChild<Trash>("trash");
    Project* p = e.addChild<Project>("project", true);
    const std::filesystem::path file = c.path.empty() ? std::filesystem::path() : box.work / c.path;
    std::error_code ec;
    // All cases share one sandbox, so a file left by an earlier case is removed first; otherwise
    // the exists check could pass without a write.
    if (!file.empty()) std::filesystem::remove(file, ec);
    nkx::jpath::set(p->values(), "path", file.string());
    ASSERT_TRUE(getConfig(&e)->getSystem()->setValues({{"autosave", {{"use", c.use}, {"period", c.period}}}}));
    fakeNow = 100.0;
    e.autosaveTime = fakeNow;
    fakeNow += c.at;

    const bool written = loop::runInPlaceAutosave(e);
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(p->saved, c.written) << c.name;
    if (!file.empty()) {
      EXPECT_EQ(std::filesystem::exists(file), c.written) << c.name;
    }
    if (c.written) {
      json back;
      ASSERT_TRUE(nkx::jpath::loadFile(back, file)) << c.name;
      EXPECT_EQ(back.value("_type", ""), "class corvane::Project") << c.name;
      EXPECT_DOUBLE_EQ(e.autosaveInterval, c.at) << c.name;
      // The next one is a whole period later.
      EXPECT_FALSE(loop::runInPlaceAutosave(e)) << c.name;
    }
  }
  loop::setClock(nullptr);
}

}  // namespace
}  // namespace corvane
