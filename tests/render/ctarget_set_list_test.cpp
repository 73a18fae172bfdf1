/*
 * Tests CTargetSet, a .cct XML file of named rectangles, and CTargetSetList, which loads every
 * readable set file in a folder, finds a target by "file/name", adds targets into sets and writes
 * them back on save. Each fixture test works in its own scratch folder with log capture on, so
 * error lines can be checked. The tests cover byte-exact round trips, escaping of names, which
 * files a load accepts, refusal of duplicate and path-escaping names, deletion of emptied sets,
 * and setting an unreadable file aside on save.
 */
#include "render/targets/zsys/ctarget_set_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/log_capture.h"
#include "foundation/nkx/fs.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set.h"
#include "support/scratch_dir.h"

namespace {

using corvane::LogCapture;
using corvane::test::readFileBytes;
using corvane::test::ScratchDir;
using corvane::test::writeFileBytes;
using corvane::th::zsys::CTarget;
using corvane::th::zsys::CTargetSet;
using corvane::th::zsys::CTargetSetList;

// setPath, load and save take wide strings, so scratch paths are converted here.
std::wstring wide(const std::filesystem::path& p) { return nkx::fs::toWide(p); }

// The exact bytes a three-target set saves as: CRLF line ends, a four-space indent, attributes in
// the order name x y w h, and the quote, ampersand and less-than in the third name written as
// entities. Tests compare saved files to it byte for byte and also write it as input.
const std::string kWall =
    "<ctarget_set>\r\n"
    "    <ctarget name=\"left\" x=\"0\" y=\"0\" w=\"1920\" h=\"1080\"/>\r\n"
    "    <ctarget name=\"right\" x=\"1920\" y=\"0\" w=\"1920\" h=\"1080\"/>\r\n"
    "    <ctarget name=\"a&quot;b&amp;c&lt;d\" x=\"-5\" y=\"7\" w=\"1\" h=\"2\"/>\r\n"
    "</ctarget_set>\r\n";

class CTargetSetListTest : public ::testing::Test {
 protected:
  // Capture is switched on and old lines cleared, so logged() sees only this test's messages.
  void SetUp() override {
    LogCapture::setCapturing(true);
    LogCapture::clear();
  }
  void TearDown() override { LogCapture::setCapturing(false); }

  // Substring search over every captured line; true on the first line that contains the text.
  static bool logged(const std::string& text) {
    for (const auto& line : LogCapture::lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  ScratchDir dir_{"ctarget_set_list"};
  CTargetSetList list_{nullptr, "custom-target-set-list"};
};

TEST_F(CTargetSetListTest, SetFileRoundTripsByteExact) {
  // An empty path argument to save writes to the path given by setPath.
  CTargetSet set(nullptr, "");
  set.setPath(wide(dir_ / "wall.cct"));
  set.addTarget("left", 0, 0, 1920, 1080, "wall.cct");
  set.addTarget("right", 1920, 0, 1920, 1080, "wall.cct");
  set.addTarget("a\"b&c<d", -5, 7, 1, 2, "wall.cct");
  ASSERT_TRUE(set.save(L""));
  EXPECT_EQ(readFileBytes(dir_ / "wall.cct"), kWall);

  CTargetSet back(nullptr, "");
  ASSERT_TRUE(back.load(wide(dir_ / "wall.cct")));
  const auto targets = back.getChildrenExact<CTarget>();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[2]->name(), "a\"b&c<d");
  EXPECT_EQ(targets[2]->x, -5);
  EXPECT_EQ(targets[2]->getFullName(), "wall.cct/a\"b&c<d");
  EXPECT_EQ(targets[1]->w, 1920);
  // Saving the loaded set gives the same bytes again, so a load followed by a save loses nothing
  // for this content.
  ASSERT_TRUE(back.save(L""));
  EXPECT_EQ(readFileBytes(dir_ / "wall.cct"), kWall);
}

// Names keep every character through a save and a load, line ends too: a
// CR is written as a reference, since a reader turns a bare one into LF.
TEST_F(CTargetSetListTest, NamesWithLineEndsRoundTrip) {
  // Covers a bare CR, CRLF, a bare LF, a tab and a name that is a lone CR.
  const std::string names[] = {"a\rb", "cr lf\r\n", "lf\nonly", "tab\tx", "\r"};
  CTargetSet set(nullptr, "");
  set.setPath(wide(dir_ / "lines.cct"));
  for (const std::string& n : names) set.addTarget(n, 1, 2, 3, 4, "lines.cct");
  ASSERT_TRUE(set.save(L""));
  // The CR inside "a\rb" must appear as the character reference.
  EXPECT_NE(readFileBytes(dir_ / "lines.cct").find("name=\"a&#13;b\""), std::string::npos);

  CTargetSet back(nullptr, "");
  ASSERT_TRUE(back.load(wide(dir_ / "lines.cct")));
  const auto targets = back.getChildrenExact<CTarget>();
  // The count matching the number of names shows no name was dropped or split at a line end.
  ASSERT_EQ(targets.size(), std::size(names));
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(targets[i]->name(), names[i]) << i;
}

TEST_F(CTargetSetListTest, LoadTakesReadableSetFilesOnly) {
  // A folder named like a set file; the load must skip it.
  std::filesystem::create_directories(dir_ / "sub.cct");
  writeFileBytes(dir_ / "WALL.CCT", kWall);
  // Still loads: an XML declaration, a target with no coordinates, one with no name, padded and
  // trailing text in x, an out-of-range w, and an unknown element.
  writeFileBytes(dir_ / "sparse.cct",
                 "<?xml version=\"1.0\"?>\n<ctarget_set>\n  <ctarget name=\"only\"/>\n  <ctarget x=\" 12abc\" "
                 "y=\"-3\" w=\"99999999999\"/>\n  <other/>\n</ctarget_set>\n");
  // A hidden file and a file with another extension are both skipped.
  writeFileBytes(dir_ / ".hidden.cct", kWall);
  writeFileBytes(dir_ / "notes.txt", kWall);
  const std::string broken = "<ctarget_set><ctarget name=\"x\"";
  writeFileBytes(dir_ / "broken.cct", broken);
  const std::string foreign = "<something/>";
  writeFileBytes(dir_ / "foreign.cct", foreign);
  std::string many = "<ctarget_set>";
  // The loop runs kMaxTargets + 1 times, one target over the limit, so this set is refused.
  for (std::size_t i = 0; i <= CTargetSet::kMaxTargets; ++i) many += "<ctarget name=\"t\"/>";
  many += "</ctarget_set>";
  writeFileBytes(dir_ / "many.cct", many);

  ASSERT_TRUE(list_.load(wide(dir_.path())));
  EXPECT_EQ(list_.getChildrenExact<CTargetSet>().size(), 2u);  // WALL.CCT and sparse.cct

  // From sparse.cct: x " 12abc" reads 12, w 99999999999 overflows and reads 0, missing attributes
  // read 0, and the unnamed target's full name ends in the slash.
  const struct {
    const char* fullName;
    bool found;
    int x, y, w, h;
  } cases[] = {
      {"WALL.CCT/left", true, 0, 0, 1920, 1080},
      {"WALL.CCT/right", true, 1920, 0, 1920, 1080},
      {"WALL.CCT/a\"b&c<d", true, -5, 7, 1, 2},
      {"wall.cct/left", false, 0, 0, 0, 0},  // exact case
      {"sparse.cct/only", true, 0, 0, 0, 0},
      {"sparse.cct/", true, 12, -3, 0, 0},  // no name; an out-of-range number reads 0
      {".hidden.cct/left", false, 0, 0, 0, 0},
      {"many.cct/t", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fullName);
    const CTarget* t = list_.findTarget(c.fullName);
    ASSERT_EQ(t != nullptr, c.found);
    if (!t) continue;
    EXPECT_EQ(t->x, c.x);
    EXPECT_EQ(t->y, c.y);
    EXPECT_EQ(t->w, c.w);
    EXPECT_EQ(t->h, c.h);
  }

  // Sets that did not load are not in the list, so saving leaves them be.
  ASSERT_TRUE(list_.save(L""));
  // Files that failed to load keep their bytes; WALL.CCT is rewritten identically.
  EXPECT_EQ(readFileBytes(dir_ / "broken.cct"), broken);
  EXPECT_EQ(readFileBytes(dir_ / "foreign.cct"), foreign);
  EXPECT_EQ(readFileBytes(dir_ / "many.cct"), many);
  EXPECT_EQ(readFileBytes(dir_ / "WALL.CCT"), kWall);
  EXPECT_TRUE(logged("Cannot load custom target set (broken.cct)"));

  // A missing folder gives an empty list.
  ASSERT_TRUE(list_.load(wide(dir_ / "missing")));
  // The load returns true and drops the previously loaded sets, so a load replaces the list's
  // contents.
  EXPECT_TRUE(list_.getChildren().empty());
}

TEST_F(CTargetSetListTest, AddFilesIntoSetsAndRefusesDuplicates) {
  writeFileBytes(dir_ / "wall.cct", kWall);
  ASSERT_TRUE(list_.load(wide(dir_.path())));

  EXPECT_FALSE(list_.add(CTarget(nullptr, "left", 1, 2, 3, 4, "wall.cct")));
  EXPECT_TRUE(logged("class corvane::th::zsys::CTargetSetList [ERROR] left already exists"));
  EXPECT_TRUE(logged("add(wall.cct) name=left filename=wall.cct"));

  EXPECT_TRUE(list_.add(CTarget(nullptr, "centre", 960, 0, 1920, 1080, "wall.cct")));
  // With no set file given, the set is named after the target, giving solo.cct.
  EXPECT_TRUE(list_.add(CTarget(nullptr, "solo", 0, 0, 640, 480, "")));
  EXPECT_TRUE(logged("add(solo.cct) name=solo filename="));
  ASSERT_NE(list_.findTarget("solo.cct/solo"), nullptr);
  EXPECT_EQ(list_.findTarget("wall.cct/centre")->x, 960);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "solo.cct"));  // add writes nothing

  // Names that would leave the set folder or could not be addressed.
  const struct {
    const char* name;
    const char* setFile;
  } refused[] = {{"x", "../evil.cct"}, {"x", "a/b.cct"}, {"x", "a\\b.cct"},
                 {"x", ".."},          {"a/b", "wall.cct"}, {"../up", ""}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.name) + " in " + r.setFile);
    EXPECT_FALSE(list_.add(CTarget(nullptr, r.name, 0, 0, 1, 1, r.setFile)));
  }

  ASSERT_TRUE(list_.save(L""));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "solo.cct"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "evil.cct"));
  std::size_t files = 0;
  // Only regular files count, so the sub-folders a scratch dir may hold do not.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // wall.cct and solo.cct, nothing else

  // A fresh list reading the folder proves save wrote the added targets.
  CTargetSetList again(nullptr, "custom-target-set-list");
  again.load(wide(dir_.path()));
  EXPECT_NE(again.findTarget("wall.cct/centre"), nullptr);
  EXPECT_NE(again.findTarget("solo.cct/solo"), nullptr);
}

TEST_F(CTargetSetListTest, AnEmptySetDeletesItsFile) {
  // A set with no targets: saving the list deletes its file.
  writeFileBytes(dir_ / "empty.cct", "<ctarget_set/>");
  writeFileBytes(dir_ / "wall.cct", kWall);
  ASSERT_TRUE(list_.load(wide(dir_.path())));
  ASSERT_EQ(list_.getChildrenExact<CTargetSet>().size(), 2u);
  ASSERT_TRUE(list_.save(L""));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "empty.cct"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "wall.cct"));
  // Deleting a file that is already gone is no error.
  ASSERT_TRUE(list_.save(L""));
}

TEST_F(CTargetSetListTest, AddingIntoAnUnreadableFileKeepsItAside) {
  ASSERT_TRUE(list_.load(wide(dir_.path())));
  // Written after the load, so the list does not know this file; add creates a fresh set for it,
  // and save renames the unreadable file to late.cct.bad with its bytes intact before writing the
  // new one.
  writeFileBytes(dir_ / "late.cct", "<ctarget_set><broken");  // put there after the load
  EXPECT_TRUE(list_.add(CTarget(nullptr, "one", 0, 0, 10, 10, "late.cct")));
  ASSERT_TRUE(list_.save(L""));
  EXPECT_EQ(readFileBytes(dir_ / "late.cct.bad"), "<ctarget_set><broken");
  CTargetSet set(nullptr, "");
  ASSERT_TRUE(set.load(wide(dir_ / "late.cct")));
  EXPECT_EQ(set.getChildren().size(), 1u);
}

}  // namespace
