#include "render/gl/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gl/gl.h"
#include "render/glsl/program.h"
#include "support/gl_context.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace {

using nkx::gl::Font;

// The font the run folder ships (a copy of Debian's DejaVu Sans).
std::vector<std::uint8_t> shippedFont() {
  const std::filesystem::path candidates[] = {
      std::filesystem::path(CORVANE_BINARY_DIR) / "run" / "overlay-font.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  for (const auto& path : candidates) {
    std::ifstream in(path, std::ios::binary);
    if (in) return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return {};
}

void pixelMatrix(float m[16], float w, float h) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  m[0] = 2.0f / w;
  m[5] = -2.0f / h;
  m[10] = 1.0f;
  m[12] = -1.0f;
  m[13] = 1.0f;
  m[15] = 1.0f;
}

class FontTest : public ::testing::Test {
 protected:
  static constexpr int kW = 320;
  static constexpr int kH = 120;

  void SetUp() override {
    ttf_ = shippedFont();
    ASSERT_FALSE(ttf_.empty()) << "no DejaVu font";
    gl_ = corvane::test::GlContext::create(kW, kH);
    ASSERT_TRUE(gl_) << corvane::test::GlContext::lastError();
    glViewport(0, 0, kW, kH);
    pixelMatrix(mvp_, kW, kH);
    ASSERT_TRUE(font_.create(ttf_, "overlay-font.ttf", 32));
  }
  void TearDown() override {
    // The context dies with the test; a later one may get the same handle.
    if (gl_) Font::releaseContextProgram();
  }

  void clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }

  // Bounding box of the lit pixels (x0, y0, x1, y1 inclusive); x0 = -1 when none.
  struct Lit {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    int count = 0;
  };
  Lit lit() const {
    Lit l;
    const auto px = gl_->readPixels();
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (px[static_cast<std::size_t>((y * kW + x) * 4)] == 0) continue;
        if (l.count++ == 0) {
          l = Lit{x, y, x, y, 1};
          continue;
        }
        l.x0 = std::min(l.x0, x);
        l.y0 = std::min(l.y0, y);
        l.x1 = std::max(l.x1, x);
        l.y1 = std::max(l.y1, y);
      }
    }
    return l;
  }

  const Font::Quad& quadOf(std::size_t byte) const {
    for (const auto& q : font_.quads()) {
      if (q.byte == byte) return q;
    }
    static const Font::Quad none{};
    ADD_FAILURE() << "no quad for byte " << byte;
    return none;
  }

  std::vector<std::uint8_t> ttf_;
  std::unique_ptr<corvane::test::GlContext> gl_;
  float mvp_[16];
  Font font_;
};

TEST_F(FontTest, BakesFromHhea) {
  EXPECT_TRUE(font_.baked());
  EXPECT_NE(font_.atlas(), 0u);
  EXPECT_EQ(font_.pixelSize(), 32);
  EXPECT_EQ(font_.name(), "overlay-font.ttf");
  EXPECT_EQ(font_.glyphs().size(), 224u);
  EXPECT_GT(font_.ascender(), 0);
  EXPECT_LT(font_.descender(), 0);
  EXPECT_FLOAT_EQ(font_.scale(), 32.0f / float(font_.ascender() - font_.descender()));
  EXPECT_FLOAT_EQ(font_.tabWidth(), 100.0f);
  ASSERT_NE(font_.textProgram(), nullptr);
  EXPECT_NE(font_.textProgram()->program(), 0u);
  GLint format = 0;
  glBindTexture(GL_TEXTURE_2D, font_.atlas());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(format, GL_R8);
}

TEST_F(FontTest, AtlasIsTheSmallestSquareThatHolds) {
  for (int size : {6, 24, 64, 150}) {
    SCOPED_TRACE(size);
    Font f;
    ASSERT_TRUE(f.create(ttf_, "f", size));
    const int side = f.atlasSize();
    EXPECT_GE(side, 128);
    EXPECT_LE(side, 4096);
    EXPECT_EQ(side & (side - 1), 0);
    if (side > 128) {  // half the side does not hold every glyph
      std::vector<unsigned char> bitmap(static_cast<std::size_t>(side / 2) * (side / 2));
      std::vector<stbtt_bakedchar> chars(224);
      EXPECT_LE(stbtt_BakeFontBitmap(ttf_.data(), 0, float(size), bitmap.data(), side / 2, side / 2, 32,
                                     224, chars.data()),
                0);
    }
  }
  Font tiny;
  ASSERT_TRUE(tiny.create(ttf_, "tiny", 6));
  EXPECT_EQ(tiny.atlasSize(), 128);
}

TEST_F(FontTest, RefusesWhatItCannotBake) {
  const std::vector<std::uint8_t> garbage(2048, 0x5A);
  const struct {
    const char* name;
    const std::vector<std::uint8_t>* bytes;
    int size;
  } cases[] = {
      {"no_bytes", nullptr, 32},
      {"zero_size", &ttf_, 0},
      {"negative_size", &ttf_, -4},
      {"not_a_font", &garbage, 32},
      {"too_big_for_4096", &ttf_, 2000},
  };
  const std::vector<std::uint8_t> empty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Font f;
    EXPECT_FALSE(f.create(c.bytes ? *c.bytes : empty, "f", c.size));
    EXPECT_FALSE(f.baked());
    EXPECT_EQ(f.atlas(), 0u);
    clear();
    f.drawText(mvp_, nullptr, 10, 10, 0, 0, "Hello");
    EXPECT_EQ(lit().count, 0);
  }
  // Baking again replaces the atlas.
  const GLuint old = font_.atlas();
  ASSERT_TRUE(font_.create(ttf_, "again", 20));
  EXPECT_EQ(glIsTexture(old), GL_FALSE);
  EXPECT_FALSE(font_.create(empty, "gone", 20));
  EXPECT_EQ(font_.atlas(), 0u);
}

struct LayoutCase {
  const char* name;
  std::string text;
  float width;
  int align;
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // first and last byte of each line
};

TEST_F(FontTest, LayoutBreaksLines) {
  // Advance of 'm' at 32 px (DejaVu: about 27 px): widths below are in m's.
  const float m = font_.glyphs()['m' - 32].advance;
  const LayoutCase cases[] = {
      {"one_line", "mm mm", 1e10f, 0, {{0, 4}}},
      {"cr_lf_gives_an_empty_line", "x\r\ny", 1e10f, 0, {{0, 1}, {2, 2}, {3, 3}}},
      {"trailing_newline", "ab\n", 1e10f, 0, {{0, 2}, {3, 2}}},
      // "mm mm" in 3.5 m: the second word moves whole, its space stays behind.
      {"word_moves_down", "mm mm", 3.5f * m, 0, {{0, 2}, {3, 4}}},
      // A word wider than the box breaks after the glyph that overflows.
      {"long_word_breaks", "mmmmmm", 2.5f * m, 0, {{0, 2}, {3, 5}}},
      // The rest of a broken word is the first word of its line; the word after
      // it still moves down whole.
      {"long_word_then_another", "mmmmm mmm", 3.5f * m, 0, {{0, 3}, {4, 5}, {6, 8}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    font_.layout(c.text, c.width, c.align);
    ASSERT_EQ(font_.lines().size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(font_.lines()[i].firstByte, c.lines[i].first) << "line " << i;
      EXPECT_EQ(font_.lines()[i].lastByte, c.lines[i].second) << "line " << i;
      EXPECT_FLOAT_EQ(font_.lines()[i].baseline, 32.0f * float(i));
    }
    EXPECT_EQ(font_.quads().size(), c.text.size());  // one quad per byte, none lost
  }
}

TEST_F(FontTest, LayoutPlacesGlyphs) {
  // Tab: b starts at the next multiple of 100 pixels after a.
  font_.layout("a\tb", 1e10f, 0);
  const auto& b = font_.glyphs()['b' - 32];
  EXPECT_FLOAT_EQ(quadOf(2).x, std::floor(100.0f + b.xoff + 0.5f));
  EXPECT_EQ(quadOf(1).glyph, -1);
  EXPECT_FLOAT_EQ(quadOf(1).x + quadOf(1).width, std::floor(font_.glyphs()['a' - 32].advance + 0.5f) +
                                                     (100.0f - font_.glyphs()['a' - 32].advance));

  // Two-byte UTF-8: each byte is a character of 128..255 with its own quad.
  font_.layout("\xC3\xA9", 1e10f, 0);
  ASSERT_EQ(font_.quads().size(), 2u);
  EXPECT_EQ(font_.quads()[0].code, 0xC3);
  EXPECT_EQ(font_.quads()[1].code, 0xA9);
  EXPECT_EQ(font_.quads()[0].glyph, 0xC3 - 32);
  EXPECT_GT(font_.quads()[1].x, font_.quads()[0].x);

  // Control bytes other than tab and line breaks neither draw nor move the pen.
  font_.layout("a\x01" "b", 1e10f, 0);
  const float withControl = quadOf(2).x;
  font_.layout("ab", 1e10f, 0);
  EXPECT_FLOAT_EQ(quadOf(1).x, withControl);

  // Centring: the line's words move right by W/2 - width/2.
  font_.layout("mm", 1e10f, 0);
  const float leftX = font_.quads()[0].x;
  const float width = font_.lines()[0].width;
  font_.layout("mm", 1000.0f, 1);
  EXPECT_FLOAT_EQ(font_.quads()[0].x, leftX + 500.0f - width / 2.0f);
  // Leading spaces stay where they are.
  font_.layout("  mm", 1000.0f, 1);
  EXPECT_LT(font_.quads()[0].x, 10.0f);
  EXPECT_GT(font_.quads()[2].x, 400.0f);

  // The box spans the lines from the top of the first to the bottom of the last.
  font_.layout("x\ny", 1e10f, 0);
  const float ascent = float(font_.ascender()) * font_.scale();
  EXPECT_FLOAT_EQ(font_.box().y0, -ascent);
  EXPECT_FLOAT_EQ(font_.box().y1, 32.0f - float(font_.descender()) * font_.scale());
  EXPECT_NEAR(font_.box().height(), 64.0f, 0.01f);
}

TEST_F(FontTest, XDrawsOnlyInsideItsBox) {
  clear();
  font_.drawText(mvp_, nullptr, 40.0f, 30.0f, 0, 0, "X");
  const Lit l = lit();
  ASSERT_GT(l.count, 20);
  ASSERT_EQ(font_.quads().size(), 1u);
  const Font::Quad& q = font_.quads()[0];
  const float oy = 30.0f + float(font_.ascender()) * font_.scale();
  const int qx0 = int(std::floor(40.0f + q.x));
  const int qy0 = int(std::floor(oy + q.y));
  EXPECT_GE(l.x0, qx0);
  EXPECT_GE(l.y0, qy0);
  EXPECT_LT(l.x1, qx0 + int(q.width) + 1);
  EXPECT_LT(l.y1, qy0 + int(q.height) + 1);
  // The glyph sits on the baseline below the top edge given.
  EXPECT_GE(l.y0, 30);
  EXPECT_LE(l.y1, int(oy) + 1);

  // A colour tints the coverage.
  clear();
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  font_.drawText(mvp_, green, 40.0f, 30.0f, 0, 0, "X");
  EXPECT_EQ(lit().count, 0);  // no red anywhere
}

TEST_F(FontTest, DrawTextCentresAndDrawTextBoxWraps) {
  clear();
  font_.drawText(mvp_, nullptr, kW / 2.0f, kH / 2.0f, 1, 1, "HHHH");
  Lit l = lit();
  ASSERT_GT(l.count, 0);
  EXPECT_NEAR((l.x0 + l.x1) / 2.0, kW / 2.0, 3.0);
  EXPECT_GE(l.y0, kH / 2 - 16);
  EXPECT_LE(l.y1, kH / 2 + 16);

  // Two words that do not fit side by side: two lines, each centred.
  clear();
  const float m = font_.glyphs()['m' - 32].advance;
  font_.drawTextBox(mvp_, nullptr, 0.0f, 0.0f, 3.5f * m, float(kH), "mm mm");
  ASSERT_EQ(font_.lines().size(), 2u);
  l = lit();
  ASSERT_GT(l.count, 0);
  EXPECT_NEAR((l.y0 + l.y1) / 2.0, kH / 2.0, 8.0);  // the block is centred in the height
  EXPECT_NEAR((l.x0 + l.x1) / 2.0, 3.5 * m / 2.0, 6.0);
}

TEST_F(FontTest, EachContextGetsItsOwnProgram) {
  nkx::glsl::Program* first = font_.textProgram();
  ASSERT_NE(first, nullptr);
  Font sameContext;
  ASSERT_TRUE(sameContext.create(ttf_, "b", 16));
  EXPECT_EQ(sameContext.textProgram(), first);

  auto other = corvane::test::GlContext::create(32, 32);
  ASSERT_TRUE(other) << corvane::test::GlContext::lastError();
  Font inOther;
  ASSERT_TRUE(inOther.create(ttf_, "c", 16));
  ASSERT_NE(inOther.textProgram(), nullptr);
  EXPECT_NE(inOther.textProgram(), first);
  EXPECT_NE(inOther.textProgram()->program(), 0u);
  Font::releaseContextProgram();
  other.reset();
  ASSERT_TRUE(gl_->makeCurrent());
}

}  // namespace
