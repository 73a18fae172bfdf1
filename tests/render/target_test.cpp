/*
 * Exercises Target as a plain object with no parent: its type texts, the list of outputs with the
 * bounding box it keeps, the copies of that list under "out-count" and "out-N" in its values, and
 * the edit of the first output. It also checks the base class's defaults: GL starts in the first
 * prepare and is logged once, and the rendering calls report failure. Outputs are added through
 * addOutput and read back through outputs() and getOutput, which do not always agree.
 */
#include "render/targets/target.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"

namespace {

using corvane::LogCapture;
using corvane::Target;
using Rect = Target::e_output;

// Target is itself the base type, so both type texts are the same.
TEST(Target, TypeTexts) {
  Target t(nullptr, "$[zsys]/[display]/a/0,0,1,1");
  EXPECT_STREQ(t.typeName(), "class corvane::Target");
  EXPECT_STREQ(t.baseTypeName(), "class corvane::Target");
  EXPECT_STREQ(t.className(), "target");
}

// Each refused output leaves the count and the box as they were. In negative_origin the box is
// left min(-1920, 0) = -1920, top min(0, -200) = -200, right max(0, 100) = 100, bottom max(1080,
// -100) = 1080, so it is 2020 x 1280. In edge_beyond_32_bits, x + width = 2147484000 passes the
// int limit of 2147483647, so that output is refused.
TEST(Target, OutputsAndBoundingBox) {
  const struct {
    const char* name;
    std::vector<Rect> add;
    std::vector<bool> accepted;
    int count;
    int left, top, right, bottom, width, height;
  } cases[] = {
      {"none", {}, {}, 0, 0, 0, 0, 0, 0, 0},
      {"two_side_by_side",
       {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
       {true, true},
       2, 0, 0, 3840, 1080, 3840, 1080},
      {"refused_sizes",
       {{0, 0, 0, 100}, {0, 0, 100, -1}, {10, 20, 30, 40}},
       {false, false, true},
       1, 10, 20, 40, 60, 30, 40},
      {"negative_origin",
       {{-1920, 0, 1920, 1080}, {0, -200, 100, 100}},
       {true, true},
       2, -1920, -200, 100, 1080, 2020, 1280},
      {"edge_beyond_32_bits", {{2147483000, 0, 1000, 10}}, {false}, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Target for each case, so no outputs carry over.
    Target t(nullptr, "t");
    for (std::size_t i = 0; i < c.add.size(); ++i) {
      const Rect& r = c.add[i];
      EXPECT_EQ(t.addOutput(r.x, r.y, r.width, r.height), c.accepted[i]) << "output " << i;
    }
    EXPECT_EQ(nkx::jpath::getInt64(t.values(), "out-count", 0), c.count);
    EXPECT_EQ(t.outputs().size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(t.left, c.left);
    EXPECT_EQ(t.top, c.top);
    EXPECT_EQ(t.right, c.right);
    EXPECT_EQ(t.bottom, c.bottom);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(t.getOutput(i), t.outputs()[static_cast<std::size_t>(i)]);
    // An index below zero or at the count gives an all-zero output.
    EXPECT_EQ(t.getOutput(-1), Rect{});
    EXPECT_EQ(t.getOutput(c.count), Rect{});
  }
}

TEST(Target, ValuesAndFirstOutput) {
  Target t(nullptr, "t");
  // There is no first output to edit until one is added.
  EXPECT_FALSE(t.setFirstOutput({1, 2, 3, 4}));
  ASSERT_TRUE(t.addOutput(0, 0, 1920, 1080));
  ASSERT_TRUE(t.addOutput(1920, 0, 1920, 1080));
  EXPECT_EQ(nkx::jpath::getInt64(t.values(), "out-1.x", -1), 1920);
  EXPECT_EQ(nkx::jpath::getInt64(t.values(), "out-1.height", -1), 1080);

  ASSERT_TRUE(t.setFirstOutput({100, 50, 800, 600}));
  EXPECT_EQ(t.getOutput(0), (Rect{100, 50, 800, 600}));  // the screens see the edit
  EXPECT_EQ(t.outputs()[0], (Rect{0, 0, 1920, 1080}));   // the list and the box stay
  // The box still spans the two outputs as added (0 to 3840), so setFirstOutput does not recompute
  // it.
  EXPECT_EQ(t.width, 3840);

  // getOutput reads the values: a count written there rules.
  nkx::jpath::set(t.values(), "out-count", 1);
  // Output 1 is still in outputs(), but getOutput takes its bound from the count in the values.
  EXPECT_EQ(t.getOutput(1), Rect{});
}

// The log line is counted over both prepares, so a count of one shows that GL starts only in the
// first.
TEST(Target, GlStartOnFirstPrepare) {
  LogCapture::setCapturing(true);
  LogCapture::clear();
  Target t(nullptr, "t");
  EXPECT_FALSE(t.glStarted);
  EXPECT_TRUE(t.prepare(0.0));
  EXPECT_TRUE(t.glStarted);
  EXPECT_TRUE(t.prepare(1.0));
  int created = 0;
  for (const auto& line : LogCapture::lines()) {
    if (line.find("class corvane::Target created 0x0") != std::string::npos) ++created;
  }
  EXPECT_EQ(created, 1);
  LogCapture::setCapturing(false);

  // The base class's stubs: opening and closing succeed, while the source check, the render and
  // the output start all report false.
  EXPECT_TRUE(t.openFromFile(L"x"));
  EXPECT_TRUE(t.close());
  EXPECT_FALSE(t.checkSource());
  EXPECT_FALSE(t.renderCurrent());
  EXPECT_FALSE(t.beginOutput(0, 0, 0, 0, 0, 0, 1, 1));
}

}  // namespace
