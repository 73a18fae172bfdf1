/*
 * Draws text through a TextCursor with a loaded font into a 400 x 200 offscreen GL context and
 * checks how the cursor moves. An inline print adds the laid-out width to x. A line print puts x
 * back at the line start and adds the larger of the line height and the text's box height to y. A
 * column print starts at the given offset from the line start. The pixels are then read back to
 * see that ink landed where each print went, and a cursor with no font is shown to move only as
 * set.
 */
#include "render/gl/text_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/gl/gl.h"
#include "support/gl_context.h"

namespace {

using nkx::gl::Font;
using nkx::gl::TextCursor;

// Tries the font in the build's run directory, then a system font, and returns an empty vector if
// neither opens, so font.create fails its assert.
std::vector<std::uint8_t> shippedFont() {
  for (const char* path : {CORVANE_BINARY_DIR "/run/diagnostics-font.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    std::ifstream in(path, std::ios::binary);
    if (in) return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return {};
}

TEST(TextCursor, PrintsInlineInLinesAndAtColumns) {
  constexpr int kW = 400, kH = 200;
  auto gl = corvane::test::GlContext::create(kW, kH);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  glViewport(0, 0, kW, kH);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  Font font;
  ASSERT_TRUE(font.create(shippedFont(), "diagnostics-font.ttf", 24));
  // Column-major matrix that takes pixel coordinates with y pointing down into clip space: x
  // 0..400 becomes -1..1 and y 0..200 becomes 1..-1.
  const float mvp[16] = {2.0f / kW, 0, 0, 0, 0, -2.0f / kH, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};

  TextCursor c(&font, mvp);
  EXPECT_FLOAT_EQ(c.lineHeight, 24.0f);
  c.setLineStart(20, 10);

  c.printInline("{}x{}", 12, 34);
  // The same text laid out with an unlimited width gives the width the cursor should have moved
  // by.
  font.layout("12x34", 1e10f, 0);
  const float width = font.box().width();
  EXPECT_GT(width, 40.0f);
  EXPECT_FLOAT_EQ(c.x, 20.0f + width);
  EXPECT_FLOAT_EQ(c.y, 10.0f);

  c.printLine("{} frames", 7);
  EXPECT_FLOAT_EQ(c.x, 20.0f);
  EXPECT_FLOAT_EQ(c.y, 10.0f + 24.0f);

  c.lineHeight = 40.0f;  // the larger of box height and line height wins
  c.printLine("two\nlines");
  // y was 34 after the first line; the two-line box is 48 high, which is more than 40, so y
  // becomes 82.
  EXPECT_FLOAT_EQ(c.y, 34.0f + 48.0f);

  // The column is measured from the line start: 20 + 200 = 220.
  c.printAt(200, "GLMem({}/{} MB)", 10, 20);
  font.layout("GLMem(10/20 MB)", 1e10f, 0);
  EXPECT_FLOAT_EQ(c.x, 220.0f + font.box().width());

  // Something was drawn in each place: the first text at the top left and
  // the column print on the right half.
  bool topLeft = false, right = false;
  const auto px = gl->readPixels();
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Only the red byte is tested, since the background is black and any ink makes it nonzero.
      if (px[static_cast<std::size_t>((y * kW + x) * 4)] == 0) continue;
      if (y < 34 && x < 20 + int(width) + 2) topLeft = true;
      if (y >= 82 && x >= 220) right = true;
    }
  }
  EXPECT_TRUE(topLeft);
  EXPECT_TRUE(right);

  // Without a font a cursor prints nothing and only moves as told.
  TextCursor none;
  none.setLineStart(5, 5);
  none.printInline("abc");
  EXPECT_FLOAT_EQ(none.x, 5.0f);
  // Called while the context in gl still exists, before the context is destroyed at the end of the
  // test.
  Font::releaseContextProgram();
}

}  // namespace
