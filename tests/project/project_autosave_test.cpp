// The rotating autosave copies in the work folder's "autosave" folder:
// newest is _0, at most ten kept, an unchanged project writes nothing, and
// a copy that was not written marks nothing and is tried again.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/jpath.h"
#include "project/project_file.h"
#include "project/project_fixture.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;

double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

// A project with a path, autosaving every 5 s of the fake clock.
struct AutosaveFixture {
  explicit AutosaveFixture(const char* path) : base(test::single()) {
    EXPECT_TRUE(getConfig(&base.engine)->getSystem()->setValues(
        json{{"autosave", {{"use", true}, {"period", "0"}}}}));
    project().clock = fakeClock;
    fakeNow = 0.0;
    project().autosaveTime = 0.0;
    jp::set(project().values(), "path", path);
  }
  Project& project() { return *base.project; }
  std::filesystem::path folder() const { return base.box.work / "autosave"; }

  // One due autosave: the period passes, the copy is written by its thread,
  // and the next frame takes its result.
  bool tick() {
    fakeNow += 5.0;
    project().update(0.0);
    for (int i = 0; i < 2000 && project().autosaveBusy(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (project().autosaveBusy()) return false;
    project().update(0.0);  // before the next period: only the result is taken
    return true;
  }

  test::ProjectFixture base;
};

std::string nameIn(const std::filesystem::path& file) {
  json doc;
  if (!jp::loadFile(doc, file)) return "-";
  return jp::getString(doc, "values.name", "");
}

TEST(ProjectAutosave, ElevenChangesKeepTheTenNewest) {
  AutosaveFixture f("/shows/show.zpp");
  for (int i = 0; i <= 10; ++i) {
    jp::set(f.project().values(), "name", "v" + std::to_string(i));
    ASSERT_TRUE(f.tick()) << i;
  }
  for (int n = 0; n <= 9; ++n) {
    EXPECT_EQ(nameIn(f.folder() / ("show_autosave_" + std::to_string(n) + ".zpp")),
              "v" + std::to_string(10 - n))
        << n;
  }
  EXPECT_FALSE(std::filesystem::exists(f.folder() / "show_autosave_10.zpp"));
  // Only the ten copies: no temporary file of a rotation step is left.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.folder())) {
    EXPECT_TRUE(e.path().filename().string().starts_with("show_autosave_")) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, 10);
  EXPECT_TRUE(f.project().saved);
  EXPECT_EQ(f.project().saveTime, fakeNow);
}

TEST(ProjectAutosave, CopyThatCannotBeReplacedIsLoggedAndTheRotationGoesOn) {
  AutosaveFixture f("/shows/show.zpp");
  std::filesystem::create_directories(f.folder() / "show_autosave_2.zpp" / "inside");
  for (int i = 0; i <= 3; ++i) {
    jp::set(f.project().values(), "name", "v" + std::to_string(i));
    ASSERT_TRUE(f.tick()) << i;
  }
  EXPECT_TRUE(f.base.box.logged("Project autosave: Cannot copy because"));
  EXPECT_EQ(nameIn(f.folder() / "show_autosave_0.zpp"), "v3");
  EXPECT_EQ(nameIn(f.folder() / "show_autosave_1.zpp"), "v2");
  EXPECT_TRUE(std::filesystem::is_directory(f.folder() / "show_autosave_2.zpp"));
  EXPECT_EQ(nameIn(f.folder() / "show_autosave_3.zpp"), "-");
  EXPECT_TRUE(f.project().saved);
}

TEST(ProjectAutosave, UnchangedProjectWritesOneCopy) {
  AutosaveFixture f("/shows/show.final.zpp");
  ASSERT_TRUE(f.tick());
  const std::string text = f.project().lastAutosaveText;
  EXPECT_FALSE(text.empty());
  ASSERT_TRUE(f.tick());
  ASSERT_TRUE(f.tick());
  EXPECT_TRUE(std::filesystem::exists(f.folder() / "show.final_autosave_0.zpp"));
  EXPECT_FALSE(std::filesystem::exists(f.folder() / "show.final_autosave_1.zpp"));
  EXPECT_EQ(test::readFileBytes(f.folder() / "show.final_autosave_0.zpp"), text);
}

TEST(ProjectAutosave, ProjectWithoutPathWritesNothing) {
  AutosaveFixture f("");
  ASSERT_TRUE(f.tick());
  EXPECT_FALSE(f.project().saved);
  EXPECT_FALSE(std::filesystem::exists(f.folder()));
}

TEST(ProjectAutosave, UnwrittenCopyMarksNothingAndIsTriedAgain) {
  struct Case {
    const char* name;
    const char* blocker;  // made as a folder in the way, below the work folder
    bool blockerIsFile;
  };
  const Case cases[] = {
      {"autosave folder is a file", "autosave", true},
      {"newest copy is a folder", "autosave/show_autosave_0.zpp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutosaveFixture f("/shows/show.zpp");
    const std::filesystem::path blocker = f.base.box.work / c.blocker;
    if (c.blockerIsFile)
      test::writeFileBytes(blocker, "in the way");
    else
      std::filesystem::create_directories(blocker / "inside");
    ASSERT_TRUE(f.tick());
    EXPECT_FALSE(f.project().saved);
    EXPECT_TRUE(f.project().lastAutosaveText.empty());

    // Unchanged project, but nothing was written: the next period writes.
    std::filesystem::remove_all(blocker);
    ASSERT_TRUE(f.tick());
    EXPECT_TRUE(f.project().saved);
    EXPECT_FALSE(f.project().lastAutosaveText.empty());
    EXPECT_EQ(nameIn(f.folder() / "show_autosave_0.zpp"), "Project");
  }
}

}  // namespace
}  // namespace corvane
