// Warp-file targets through our warp library: the file group, the binding,
// the calibration reader, and warped pixels read back from real OpenGL.
#include "render/targets/zwf/target.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "platform/gl/gl.h"
#include "platform/warp/warp_library.h"
#include "render/gl/texture.h"
#include "render/targets/zwf/file_group.h"
#include "render/targets/zwf/manager.h"
#include "render/targets/zwf/zwb_binding.h"
#include "support/engine_sandbox.h"
#include "support/gl_context.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using th::zwf::Manager;
using ZwfTarget = th::zwf::Target;

// Every test loads the library from where the build put it.
class ZwfTest : public ::testing::Test {
 protected:
  // Points the warp loader at the library path the build defines. TearDown clears it again and
  // checks that no test left a library reference held.
  void SetUp() override { platform::warp::setLibraryFileForTests(CORVANE_WARP_LIBRARY); }
  void TearDown() override {
    platform::warp::setLibraryFileForTests({});
    EXPECT_EQ(th::zwf::zwbReferences(), 0);
  }

  // Writes text to a file in the scratch folder and returns its full path.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir.path() / name;
    test::EngineSandbox::writeFile(p, text);
    return p;
  }
  // Converts through UTF-8, so non-ASCII file names reach the managers intact as wide paths.
  static std::wstring wide(const fs::path& p) { return nkx::str::fromUtf8(p.string()); }

  // dir holds the calibration files. box gives the engine its work and documents folders and
  // collects log lines for lines and logged.
  test::ScratchDir dir{"zwf"};
  test::EngineSandbox box;
};

// One output: its rectangle and its grid rows (u v blend triples).
std::string output(const std::string& name, int x, int y, int w, int h, int columns, int rows,
                   const std::string& grid, const std::string& extra = "") {
  // Builds the lines "output name", "rect x y w h" and "grid columns rows", then the grid text and
  // any extra lines, then "end". With extra left empty, the grid is followed directly by "end".
  return fmt::format("output {}\nrect {} {} {} {}\ngrid {} {}\n{}\n{}end\n", name, x, y, w, h, columns, rows, grid,
                     extra);
}

// A 2 by 2 grid of u v blend triples, rows separated by newlines, all with blend 1: each corner
// samples the source where it sits. kMirror swaps u within each row, so the left edge samples u =
// 1.
const std::string kIdentity = "0 0 1  1 0 1\n0 1 1  1 1 1";
const std::string kMirror = "1 0 1  0 0 1\n1 1 1  0 1 1";

// Prefixes the version header and a comment line that the reader must skip.
std::string calibration(const std::string& outputs) { return "zwf 1\n# made by the test\n" + outputs; }

TEST(ZwfFileGroup, PatternsAndMembers) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> folder;
    std::vector<std::string> files;
  };
  // A name ending in _DC- and a number forms a group. Members are the folder's files with the same
  // stem and extension case, sorted as strings, so 10 comes before 2. A group with no members
  // found yields the wildcard pattern.
  const Case cases[] = {
      {"single file", "/cal/show.zwf", {"show.zwf", "show_DC-1.zwf"}, {"/cal/show.zwf"}},
      {"single file missing: the path", "/cal/show.zwf", {}, {"/cal/show.zwf"}},
      {"group, sorted, others left out",
       "/cal/wall_DC-2.zwf",
       {"wall_DC-2.zwf", "wall.zwf", "wall_DC-10.zwf", "wall_DC-1.txt", "wall_DC-1.zwf", "hall_DC-1.zwf"},
       {"/cal/wall_DC-1.zwf", "/cal/wall_DC-10.zwf", "/cal/wall_DC-2.zwf"}},
      {"upper-case extension keeps its case", "/c/a_DC-1.ZWF", {"a_DC-1.ZWF", "a_DC-2.zwf"}, {"/c/a_DC-1.ZWF"}},
      {"group without members: the pattern", "/cal/x_DC-1.zwf", {}, {"/cal/x_DC-*.zwf"}},
      {"mark in the folder only", "/cal_DC-1/show.zwf", {"show.zwf"}, {"/cal_DC-1/show.zwf"}},
      {"not a calibration name", "/cal/wall_DC-1.txt", {"wall_DC-1.txt", "wall_DC-2.txt"}, {"/cal/wall_DC-1.txt"}},
      {"UTF-8 names", "/k\u00e4l/b\u00fchne_DC-1.zwf", {"b\u00fchne_DC-1.zwf", "b\u00fchne_DC-2.zwf"},
       {"/k\u00e4l/b\u00fchne_DC-1.zwf", "/k\u00e4l/b\u00fchne_DC-2.zwf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(th::zwf::groupFiles(c.path, c.folder), c.files);
  }
  // fileList joins the members with commas and no spaces.
  EXPECT_EQ(th::zwf::fileList({"/a/x_DC-1.zwf", "/a/x_DC-2.zwf"}), "/a/x_DC-1.zwf,/a/x_DC-2.zwf");
}

TEST_F(ZwfTest, ManagerTakesZwfPathsInAnyCase) {
  struct Case {
    const char* path;
    bool taken;
  };
  // Only a final ".zwf" is taken, in any letter case and with backslash separators too. A trailing
  // path part, a missing dot or an empty path is refused.
  const Case cases[] = {{"/c/show.zwf", true},   {"/c/show.ZWF", true},   {"C:\\cal\\a.Zwf", true},
                        {"/c/show.zwfx", false}, {"/c/a.zwf/b", false},   {"/c/zwf", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(Manager::takesPath(c.path), c.taken) << c.path;

  // A path in the manager's own words: target-name and source path keep '/'.
  const fs::path file = write("show.zwf", calibration(""));
  Manager manager(nullptr, "zwf");
  Target* t = manager.createTarget(wide(file));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->parent(), &manager);
  // The target is named by the full file path, while target-name holds the file name only.
  EXPECT_EQ(t->name(), file.string());
  EXPECT_EQ(nkx::jpath::getString(t->values(), "target-name", ""), "show.zwf");
  // A fresh open leaves source-change false.
  EXPECT_FALSE(nkx::jpath::getBool(t->values(), "source-change", true));
  EXPECT_EQ(t->outputCount(), 0);  // no outputs: opens, draws nothing
  // A header-only file opens with no outputs, and render then returns false.
  EXPECT_FALSE(t->render(nullptr, nullptr, nullptr, 0, 0, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(th::zwf::zwbReferences(), 0);  // an open holds no reference after it
  EXPECT_EQ(manager.createTarget(L"/c/show.zwfx"), nullptr);
}

TEST_F(ZwfTest, MissingLibraryOrEntryFailsEveryOpenAndHoldsNoReference) {
  const fs::path file = write("show.zwf", calibration(output("A", 0, 0, 8, 8, 2, 2, kIdentity)));
  // One path does not exist; the other is a real shared library that lacks the needed entry.
  const char* const libraries[] = {"/nonexistent/libZentoWarpBlend64.so", "/usr/lib/x86_64-linux-gnu/libm.so.6"};
  for (const char* library : libraries) {
    SCOPED_TRACE(library);
    platform::warp::setLibraryFileForTests(library);
    Manager manager(nullptr, "zwf");
    // Each library is tried twice, and the second attempt must fail and log just as the first did.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Only log lines written during this attempt are searched.
      const std::size_t before = box.lines().size();
      EXPECT_EQ(manager.createTarget(wide(file)), nullptr);
      EXPECT_TRUE(manager.children().empty());
      EXPECT_EQ(th::zwf::zwbReferences(), 0);
      bool logged = false;
      const std::vector<std::string> lines = box.lines();
      for (std::size_t i = before; i < lines.size(); ++i)
        logged = logged || lines[i].find("Could not load ZWB_CreateA") != std::string::npos;
      EXPECT_TRUE(logged) << "attempt " << attempt;
    }
  }
}

// The calibration reader, through the library's info call.
TEST_F(ZwfTest, CalibrationReaderTakesValidFilesOnly) {
  // One output with a negative x and a black-level line, reused by several cases.
  const std::string one = output("Left projector", -1920, 40, 1920, 1080, 2, 2, kIdentity, "black 0.05\n");
  struct Case {
    const char* name;
    std::string text;
    ZWB_ERROR result;
    int count;
  };
  const Case cases[] = {
      {"one output", calibration(one), zwb::kOk, 1},
      {"two outputs", calibration(one + output("B", 0, 0, 10, 10, 2, 2, kMirror)), zwb::kOk, 2},
      {"grid over lines", calibration(output("A", 0, 0, 4, 4, 2, 2, "0 0\n1 1 0 1\n0 1 1 1\n1 1")), zwb::kOk, 1},
      {"header only", "zwf 1\n", zwb::kOk, 0},
      {"no header", one, zwb::kErrorFormat, 0},
      {"other version", "zwf 2\n" + one, zwb::kErrorFormat, 0},
      {"no end", calibration("output A\nrect 0 0 4 4\ngrid 2 2\n" + kIdentity + "\n"), zwb::kErrorFormat, 0},
      {"no rect", calibration("output A\ngrid 2 2\n" + kIdentity + "\nend\n"), zwb::kErrorFormat, 0},
      {"no grid", calibration("output A\nrect 0 0 4 4\nend\n"), zwb::kErrorFormat, 0},
      {"too few points", calibration(output("A", 0, 0, 4, 4, 2, 2, "0 0 1  1 0 1\n0 1 1")), zwb::kErrorFormat, 0},
      {"too many points", calibration(output("A", 0, 0, 4, 4, 2, 2, kIdentity + " 0")), zwb::kErrorFormat, 0},
      {"not a number", calibration(output("A", 0, 0, 4, 4, 2, 2, "0 0 1  x 0 1\n0 1 1  1 1 1")),
       zwb::kErrorFormat, 0},
      {"nan", calibration(output("A", 0, 0, 4, 4, 2, 2, "nan 0 1  1 0 1\n0 1 1  1 1 1")), zwb::kErrorFormat, 0},
      {"infinite", calibration(output("A", 0, 0, 4, 4, 2, 2, "inf 0 1  1 0 1\n0 1 1  1 1 1")), zwb::kErrorFormat,
       0},
      {"blend above 1", calibration(output("A", 0, 0, 4, 4, 2, 2, "0 0 1.5  1 0 1\n0 1 1  1 1 1")),
       zwb::kErrorFormat, 0},
      {"grid of one column", calibration(output("A", 0, 0, 4, 4, 1, 2, "0 0 1\n0 1 1")), zwb::kErrorFormat, 0},
      {"grid too large", calibration("output A\nrect 0 0 4 4\ngrid 2000 2\nend\n"), zwb::kErrorFormat, 0},
      {"width 0", calibration(output("A", 0, 0, 0, 4, 2, 2, kIdentity)), zwb::kErrorFormat, 0},
      {"width past the range", calibration("output A\nrect 0 0 99999999999 4\ngrid 2 2\n" + kIdentity + "\nend\n"),
       zwb::kErrorFormat, 0},
      {"black out of range", calibration(output("A", 0, 0, 4, 4, 2, 2, kIdentity, "black 1.5\n")),
       zwb::kErrorFormat, 0},
      {"second header", calibration(one) + calibration(""), zwb::kErrorFormat, 0},
      {"empty name", calibration("output \nrect 0 0 4 4\ngrid 2 2\n" + kIdentity + "\nend\n"), zwb::kErrorFormat,
       0},
      {"control character in the name", calibration(output("A\x01", 0, 0, 4, 4, 2, 2, kIdentity)),
       zwb::kErrorFormat, 0},
      {"extra word", calibration("output A\nrect 0 0 4 4 5\ngrid 2 2\n" + kIdentity + "\nend\n"),
       zwb::kErrorFormat, 0},
      {"unknown line", calibration("output A\nrect 0 0 4 4\nwarp 1\ngrid 2 2\n" + kIdentity + "\nend\n"),
       zwb::kErrorFormat, 0},
      {"empty file", "", zwb::kErrorFormat, 0},
  };
  std::string message;
  th::zwf::ZwbReference reference;
  // One reference is taken for the whole table so the library stays loaded. TearDown's zero count
  // expects it released when this test ends.
  ASSERT_TRUE(reference.take(message)) << message;
  const auto& zwb = th::zwf::zwb();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write("case.zwf", c.text);
    // Preset to -1, so a call that never writes the count is noticed. A null record buffer asks
    // for the count alone.
    std::int32_t count = -1;
    EXPECT_EQ(zwb.ZWB_zwfInfoC(file.c_str(), nullptr, &count), c.result);
    if (c.result == zwb::kOk) {
      EXPECT_EQ(count, c.count);
    }
  }

  // The records: the fields the player reads, at their offsets.
  const fs::path a = write("a.zwf", calibration(one));
  const fs::path b = write("b.zwf", calibration(output("B", 7, -3, 10, 12, 2, 2, kMirror)));
  // A comma-joined list yields one record per output across all listed files.
  const std::string list = a.string() + "," + b.string();
  std::int32_t count = 0;
  ASSERT_EQ(zwb.ZWB_zwfInfoC(list.c_str(), nullptr, &count), zwb::kOk);
  ASSERT_EQ(count, 2);
  // Two records, prefilled so that fields the reader leaves unwritten do not read as zero.
  std::vector<unsigned char> records(2 * zwb::kInfoRecordSize, 0xee);
  ASSERT_EQ(zwb.ZWB_zwfInfoC(list.c_str(), records.data(), &count), zwb::kOk);
  // Copies 4 bytes at an offset within record r, which avoids unaligned reads. Offsets 20 and 24
  // hold width and height as int32, 88 and 92 the x and y as float, and 124 the NUL-terminated
  // name.
  const auto i32 = [&](int r, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, records.data() + r * zwb::kInfoRecordSize + at, 4);
    return v;
  };
  const auto f32 = [&](int r, std::size_t at) {
    float v;
    std::memcpy(&v, records.data() + r * zwb::kInfoRecordSize + at, 4);
    return v;
  };
  EXPECT_EQ(i32(0, 20), 1920);
  EXPECT_EQ(i32(0, 24), 1080);
  EXPECT_EQ(f32(0, 88), -1920.0f);
  EXPECT_EQ(f32(0, 92), 40.0f);
  EXPECT_STREQ(reinterpret_cast<const char*>(records.data() + 124), "Left projector");
  EXPECT_EQ(i32(1, 20), 10);
  EXPECT_EQ(f32(1, 92), -3.0f);
  EXPECT_STREQ(reinterpret_cast<const char*>(records.data() + zwb::kInfoRecordSize + 124), "B");

  // A missing file, a list with an empty member, a file over 16 MiB.
  EXPECT_EQ(zwb.ZWB_zwfInfoC((dir.path() / "none.zwf").c_str(), nullptr, &count), zwb::kErrorFile);
  // The trailing comma makes an empty list member, which is reported as a parameter error, not a
  // file error.
  EXPECT_EQ(zwb.ZWB_zwfInfoC((a.string() + ",").c_str(), nullptr, &count), zwb::kErrorParameter);
  const fs::path large = write("large.zwf", calibration(one));
  // 16u << 20 is 16777216 bytes; one byte more pads the file past the reader's size limit.
  fs::resize_file(large, (16u << 20) + 1);
  EXPECT_EQ(zwb.ZWB_zwfInfoC(large.c_str(), nullptr, &count), zwb::kErrorFormat);
  std::int32_t version = 0;
  EXPECT_EQ(zwb.ZWB_getVersion(&version), zwb::kErrorUnsupported);  // the player never asks
  // The warp-blend query is not supported either.
  EXPECT_EQ(zwb.ZWB_getWarpBlendC(list.c_str(), nullptr), zwb::kErrorUnsupported);
}

// A source image whose every pixel differs: RGBA rows bottom first, as a
// frame-buffer texture holds them.
struct Source {
  int width, height;
  std::vector<std::uint8_t> bytes;
  nkx::gl::Texture texture;

  // Red is 40 + 2x, green 220 - 5y and blue (7x + 3y) % 256. For sizes up to 96 by 36, red and
  // green stay within 0 to 255.
  Source(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = static_cast<std::uint8_t>(40 + 2 * x);
        p[1] = static_cast<std::uint8_t>(220 - 5 * y);
        p[2] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
        p[3] = 255;
      }
    texture.create(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    // Uploaded with a row pitch of w × 4 bytes, bottom row first.
    texture.upload(bytes.data(), bytes.size(), static_cast<std::size_t>(w) * 4);
  }
  // Channel c of the pixel at column x, row y counted from the top.
  int at(int x, int yFromTop, int c) const {
    // Flips the row: yFromTop 0 reads stored row height - 1.
    return bytes[(static_cast<std::size_t>(height - 1 - yFromTop) * width + x) * 4 + c];
  }
};

// The pixel (x, y from the top) of the read-back window.
int pixel(const std::vector<std::uint8_t>& window, int width, int x, int y, int c) {
  // The read-back buffer is row-major, 4 bytes a pixel, with row 0 at the top.
  return window[(static_cast<std::size_t>(y) * width + x) * 4 + c];
}

TEST_F(ZwfTest, WarpsDrawTheSourceIntoTheViewportAndKeepTheGlState) {
  constexpr int kW = 64, kH = 36;
  auto gl = test::GlContext::create(kW, kH);
  ASSERT_TRUE(gl) << test::GlContext::lastError();
  Source source(kW, kH);
  struct Case {
    const char* name;
    std::string grid;
    bool mirrored;
  };
  const Case cases[] = {{"identity", kIdentity, false}, {"mirror", kMirror, true}};
  Manager manager(nullptr, "zwf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write(std::string(c.name) + ".zwf", calibration(output(c.name, 0, 0, kW, kH, 2, 2, c.grid)));
    Target* t = manager.createTarget(wide(file));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->outputCount(), 1);

    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Blend enabled and texture unit 3 active before the call, so the checks after it show whether
    // the library restored them.
    glEnable(GL_BLEND);
    glActiveTexture(GL_TEXTURE3);
    // Draws output 0 over the whole window; index 1 is past the single output.
    ASSERT_TRUE(t->render(nullptr, nullptr, nullptr, 0, 0, kW, kH, 0, source.texture.id, 0, 0));
    EXPECT_FALSE(t->render(nullptr, nullptr, nullptr, 0, 0, kW, kH, 0, source.texture.id, 1, 0));  // past the end
    const std::vector<std::uint8_t> window = gl->readPixels();
    // Tracks the largest RGB difference from the source, comparing column kW - 1 - x in the
    // mirrored case. A limit of 1 allows for rounding.
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst,
                           std::abs(pixel(window, kW, x, y, ch) - source.at(c.mirrored ? kW - 1 - x : x, y, ch)));
    EXPECT_LE(worst, 1);
    // The library put back what it changed.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint active = 0, program = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(active, GL_TEXTURE3);
    // No program is left bound after the warp.
    EXPECT_EQ(program, 0);
    // Put back before the next case, so each case starts from the same GL state.
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // renderCurrent warps what the window holds: the mirror of the mirror.
  Target* mirror = manager.createTarget(wide(dir.path() / "mirror.zwf"));
  ASSERT_NE(mirror, nullptr);
  // Selects output 0 over the whole 64 by 36 window. The window still holds the mirrored picture,
  // so mirroring it again must give the source back.
  ASSERT_TRUE(mirror->beginOutput(0, 0, 0, 0, 0, 0, kW, kH));
  ASSERT_TRUE(mirror->renderCurrent());
  const std::vector<std::uint8_t> window = gl->readPixels();
  EXPECT_LE(std::abs(pixel(window, kW, 3, 5, 0) - source.at(3, 5, 0)), 1);
  EXPECT_LE(std::abs(pixel(window, kW, 60, 30, 2) - source.at(60, 30, 2)), 1);
  // Index 1 is refused because the file has only one output.
  EXPECT_FALSE(mirror->beginOutput(1, 0, 0, 0, 0, 0, kW, kH));
}

TEST_F(ZwfTest, BlendRampsOfTwoOutputsLandInTheirViewportsAndAddUpToTheSource) {
  // The output window sits at (100, 50) on the desktop, 128 x 40. Output A
  // shows the source's left two thirds at (100, 58), B its right two
  // thirds at (164, 50); the middle third fades out in A and in in B.
  constexpr int kW = 128, kH = 40, kSw = 96, kSh = 32;
  auto gl = test::GlContext::create(kW, kH);
  ASSERT_TRUE(gl) << test::GlContext::lastError();
  Source source(kSw, kSh);
  // Three grid columns at u = 0, 1/3 and 2/3, with blend 1, 1 and 0: A shows the source's left two
  // thirds and fades over the middle third. rampUp starts at u = 1/3 with blend 0, 1 and 1.
  const std::string rampDown = "0 0 1  0.3333333 0 1  0.6666667 0 0\n0 1 1  0.3333333 1 1  0.6666667 1 0";
  const std::string rampUp = "0.3333333 0 0  0.6666667 0 1  1 0 1\n0.3333333 1 0  0.6666667 1 1  1 1 1";
  // Two members of one group; opening either one loads both, which is why the DC-2 path gives two
  // outputs.
  write("wall_DC-1.zwf", calibration(output("A", 100, 58, 64, 32, 3, 2, rampDown)));
  write("wall_DC-2.zwf", calibration(output("B", 164, 50, 64, 32, 3, 2, rampUp)));
  // An owner-only key file in the work config folder; its contents must never appear in any log
  // line.
  test::EngineSandbox::writeFile(box.work / "config" / "zwf-key", "00112233445566778899aabbccddeeff\n");
  fs::permissions(box.work / "config" / "zwf-key", fs::perms::owner_read | fs::perms::owner_write);

  Engine engine("engine", box.work, box.documents);
  // Output rectangles are in desktop pixels. With the window at (100, 50), A at (100, 58) starts
  // at window column 0 and row 8 from the top, and B at (164, 50) at column 64 and row 0.
  engine.windowLeft = 100;
  engine.windowTop = 50;
  engine.clientWidth = kW;
  engine.clientHeight = kH;
  auto* manager = engine.addChild<Manager>("zwf-test");
  Target* t = manager->createTarget(wide(dir.path() / "wall_DC-2.zwf"));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->outputCount(), 2);
  EXPECT_EQ(t->getOutput(0), (Target::e_output{100, 58, 64, 32}));
  EXPECT_EQ(t->getOutput(1), (Target::e_output{164, 50, 64, 32}));
  EXPECT_EQ(nkx::jpath::getString(t->values(), "target-name", ""), "wall_DC-2.zwf");
  EXPECT_TRUE(box.logged("Out:1 name=B / 164,50  64x32"));
  EXPECT_FALSE(box.logged("Calibration key"));  // a private key file is taken without a word
  for (const std::string& line : box.lines()) EXPECT_EQ(line.find("00112233"), std::string::npos) << line;
  struct stat st {};
  // The library's own log file in the work folder must be readable by its owner only.
  ASSERT_EQ(::stat((box.work / "ZentoWarpBlend.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Clears the window, renders each output at its own desktop rectangle with its index, checks
  // that the viewport was restored and returns the pixels.
  const auto draw = [&] {
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < 2; ++i) {
      const Target::e_output o = t->getOutput(i);
      EXPECT_TRUE(t->render(nullptr, nullptr, nullptr, float(o.x), float(o.y), float(o.width), float(o.height), 0,
                            source.texture.id, i, 0));
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], kW);  // the caller's viewport is back
    return gl->readPixels();
  };

  // An input gamma of 1 makes the blend linear in stored values, so the two ramps add up exactly
  // to the source.
  nkx::jpath::set(t->values(), "zwfpar.inputGamma", 1.0);
  std::vector<std::uint8_t> w = draw();
  // A: window columns 0..63, rows 8..39 from the top; B: columns 64..127, rows 0..31.
  int worstA = 0, worstB = 0, worstSum = 0;
  for (int y = 0; y < kSh; ++y) {
    for (int ch = 0; ch < 3; ++ch) {
      // A's first 32 window columns show source columns 0 to 31 at full blend, and B's last 32
      // show columns 64 to 95. In the overlap, A's column 32 + x and B's column 64 + x both show
      // source column 32 + x, and their sum must match it.
      for (int x = 0; x < 32; ++x) {
        worstA = std::max(worstA, std::abs(pixel(w, kW, x, 8 + y, ch) - source.at(x, y, ch)));
        worstB = std::max(worstB, std::abs(pixel(w, kW, 96 + x, y, ch) - source.at(64 + x, y, ch)));
        const int sum = pixel(w, kW, 32 + x, 8 + y, ch) + pixel(w, kW, 64 + x, y, ch);
        worstSum = std::max(worstSum, std::abs(sum - source.at(32 + x, y, ch)));
      }
    }
  }
  EXPECT_LE(worstA, 1);
  EXPECT_LE(worstB, 1);
  EXPECT_LE(worstSum, 1);
  // Outside the two viewports the window stays clear.
  for (int x : {0, 63}) EXPECT_EQ(pixel(w, kW, x, 3, 0), 0);
  for (int x : {64, 127}) EXPECT_EQ(pixel(w, kW, x, 36, 1), 0);
  // Column 40 is in A's fading third, where the blend is above zero.
  EXPECT_GT(pixel(w, kW, 40, 12, 0), 0);  // the fading part of A shows

  // The default input gamma of 2.2 blends in linear light.
  t->values()["zwfpar"].erase("inputGamma");
  w = draw();
  const int x = 48, y = 10;  // A's column 48: its blend there is 1 - (48.5 - 32) / 32
  const double blend = 1.0 - (x + 0.5 - 32) / 32.0;
  // For x = 48 the blend is 1 - 16.5 / 32 = 0.484. Raised to 1 / 2.2 that is about 0.72, times
  // source red 40 + 96 = 136, giving about 98.
  EXPECT_NEAR(pixel(w, kW, x, 8 + y, 0), source.at(x, y, 0) * std::pow(blend, 1 / 2.2), 1.5);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ZwfTest, AKeyFileOthersMayReadIsNotUsedNorLogged) {
  test::EngineSandbox::writeFile(box.work / "config" / "zwf-key", "00112233445566778899aabbccddeeff");
  // Group and others can read the file. The target is still made, but the key is refused with a
  // warning that names no part of it.
  fs::permissions(box.work / "config" / "zwf-key", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
  Engine engine("engine", box.work, box.documents);
  auto* manager = engine.addChild<Manager>("zwf-test");
  // A header-only file is enough to make a target.
  ASSERT_NE(manager->createTarget(wide(write("show.zwf", calibration("")))), nullptr);
  EXPECT_TRUE(box.logged("may be read by others (it must be mode 0600): not used"));
  for (const std::string& line : box.lines()) EXPECT_EQ(line.find("00112233"), std::string::npos) << line;
}

// The main loop's checkSource sees a rewrite; the next prepare reopens. A
// corrupt file leaves the target closed and is tried again once a second.
TEST_F(ZwfTest, RewritingTheFileReopensOnTheNextPrepare) {
  auto gl = test::GlContext::create(16, 16);
  ASSERT_TRUE(gl) << test::GlContext::lastError();
  const fs::path file = write("show.zwf", calibration(output("A", 0, 0, 8, 8, 2, 2, kIdentity)));
  Manager manager(nullptr, "zwf");
  Target* t = manager.createTarget(wide(file));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->outputCount(), 1);
  // Times are seconds passed to prepare. Right after opening, checkSource reports no change.
  ASSERT_TRUE(t->prepare(10.0));
  EXPECT_FALSE(t->checkSource());

  const auto rewrite = [&](const std::string& text, int seconds) {
    // The modification time is moved forward by a given number of seconds, so the rewrite is
    // noticed even within the file system's timestamp resolution.
    const auto time = fs::last_write_time(file);
    test::EngineSandbox::writeFile(file, text);
    fs::last_write_time(file, time + std::chrono::seconds(seconds));
  };
  // Counts log lines that mark an open attempt.
  const auto opens = [&] {
    int n = 0;
    for (const std::string& line : box.lines()) n += line.find("openFromFile(") != std::string::npos;
    return n;
  };
  rewrite(calibration(output("A", 0, 0, 8, 8, 2, 2, kIdentity) + output("B", 8, 0, 8, 8, 2, 2, kMirror)), 2);
  // The new output appears only after the next prepare reopens the file.
  EXPECT_EQ(t->outputCount(), 1);
  EXPECT_TRUE(t->checkSource());
  EXPECT_TRUE(t->checkSource());  // stays set until the reopen
  ASSERT_TRUE(t->prepare(11.0));
  EXPECT_EQ(t->outputCount(), 2);
  EXPECT_FALSE(nkx::jpath::getBool(t->values(), "source-change", true));
  EXPECT_FALSE(t->checkSource());
  // After the reopen, each of the two outputs holds one library reference.
  EXPECT_EQ(th::zwf::zwbReferences(), 2);  // one per output

  // An output line with no rect, grid or end makes the whole file fail to read.
  rewrite("zwf 1\noutput broken\n", 4);
  EXPECT_TRUE(t->checkSource());
  const std::size_t before = box.lines().size();
  // The failed reopen leaves the target closed with no outputs, keeps source-change true, drops
  // every reference and logs the failing first info pass.
  t->prepare(12.0);
  EXPECT_EQ(t->outputCount(), 0);
  EXPECT_TRUE(static_cast<ZwfTarget*>(t)->zwfOutputs().empty());
  EXPECT_TRUE(nkx::jpath::getBool(t->values(), "source-change", false));
  EXPECT_EQ(th::zwf::zwbReferences(), 0);
  bool pass1 = false;
  const std::vector<std::string> lines = box.lines();
  for (std::size_t i = before; i < lines.size(); ++i)
    pass1 = pass1 || lines[i].find("ZWB::ZwfInfoC (PASS1)") != std::string::npos;
  EXPECT_TRUE(pass1);
  const int failedOpens = opens();
  t->prepare(12.5);  // within the second: not tried again
  EXPECT_EQ(opens(), failedOpens);
  rewrite(calibration(output("A", 0, 0, 8, 8, 2, 2, kIdentity)), 6);
  // 13.1 is more than a second after the failed try at 12.0, so the now valid file is opened
  // again.
  t->prepare(13.1);
  EXPECT_EQ(t->outputCount(), 1);
  EXPECT_FALSE(t->checkSource());

  // A corrupt file found by a lookup makes no target.
  EXPECT_EQ(manager.createTarget(wide(write("bad.zwf", "zwf 1\nrect\n"))), nullptr);
  EXPECT_EQ(manager.children().size(), 1u);
}

TEST_F(ZwfTest, AnOutputWhoseInitFailsIsCountedButNotDrawn) {
  // No GL context is current: the warper cannot build its program.
  Manager manager(nullptr, "zwf");
  Target* t = manager.createTarget(wide(write("show.zwf", calibration(output("A", 0, 0, 8, 8, 2, 2, kIdentity)))));
  ASSERT_NE(t, nullptr);
  // The output is counted even though its setup failed, but both render and beginOutput refuse it.
  EXPECT_EQ(t->outputCount(), 1);
  EXPECT_TRUE(box.logged("ZWB::Init [A] failed"));
  EXPECT_FALSE(t->render(nullptr, nullptr, nullptr, 0, 0, 8, 8, 0, 1, 0, 0));
  EXPECT_FALSE(t->beginOutput(0, 0, 0, 0, 0, 0, 8, 8));
}

TEST_F(ZwfTest, AListLongerThanTheWarperFieldDoesNotOpen) {
  // Each file path is at least 129 characters (a 120-character stem plus "_DC-n.zwf"), so the 30
  // joined paths run well over 3119 characters, and createTarget refuses the group.
  const std::string stem(120, 'w');
  for (int i = 0; i < 30; ++i)
    write(fmt::format("{}_DC-{}.zwf", stem, i), calibration(output("A", 0, 0, 8, 8, 2, 2, kIdentity)));
  Manager manager(nullptr, "zwf");
  EXPECT_EQ(manager.createTarget(wide(dir.path() / (stem + "_DC-0.zwf"))), nullptr);
  EXPECT_TRUE(box.logged("more than the library takes (3119)"));
}

}  // namespace
}  // namespace corvane
