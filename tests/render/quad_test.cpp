#include "render/gl/quad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gl/gl.h"
#include "render/gl/texture.h"
#include "render/glsl/program.h"
#include "support/gl_context.h"

namespace {

using corvane::test::Rgba;
using nkx::gl::Texture;
using nkx::glsl::Program;

constexpr int kW = 192;
constexpr int kH = 108;
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};

// Window pixels, x right and y down.
void pixelMatrix(float m[16], float w, float h) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  m[0] = 2.0f / w;
  m[5] = -2.0f / h;
  m[10] = 1.0f;
  m[12] = -1.0f;
  m[13] = 1.0f;
  m[15] = 1.0f;
}

// 64 × 64: the top half (the first rows) red, the bottom half blue.
Texture redOverBlue() {
  std::vector<std::uint8_t> px(64 * 64 * 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>((y * 64 + x) * 4)];
      p[0] = y < 32 ? 255 : 0;
      p[2] = y < 32 ? 0 : 255;
      p[3] = 255;
    }
  }
  Texture t;
  t.create(64, 64, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, px.data(), px.size(), 64 * 4);
  return t;
}

struct Sample {
  int x, y;
  Rgba expected;
};

struct QuadCase {
  const char* name;
  int flags;
  float scale;
  float op;
  std::vector<Sample> samples;
};

bool near(const Rgba& a, const Rgba& b, int tolerance) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  }
  return true;
}

std::string show(const Rgba& c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
         std::to_string(c[3]) + ")";
}

class QuadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_ = corvane::test::GlContext::create(kW, kH);
    ASSERT_TRUE(gl_) << corvane::test::GlContext::lastError();
    glViewport(0, 0, kW, kH);
    glDisable(GL_BLEND);
    pixelMatrix(mvp_, kW, kH);
    texture_ = redOverBlue();
    ASSERT_NE(texture_.id, 0u);
  }

  void clear() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  std::unique_ptr<corvane::test::GlContext> gl_;
  float mvp_[16];
  Texture texture_;
};

TEST_F(QuadTest, FlagsPlaceTheImage) {
  const QuadCase cases[] = {
      // Fitted: 108 × 108 at the left edge, the rest transparent.
      {"fit", 0, 1.0f, 1.0f, {{50, 20, kRed}, {50, 90, kBlue}, {150, 50, kClear}, {107, 90, kBlue}}},
      // Cover: 192 × 192, cut at the bottom; the blue half starts at row 96.
      {"cover", 1, 1.0f, 1.0f, {{100, 20, kRed}, {180, 90, kRed}, {100, 102, kBlue}, {5, 5, kRed}}},
      // The screens' present: stretched and flipped vertically.
      {"stretch_flip_cover", 41, 1.0f, 1.0f, {{10, 10, kBlue}, {180, 10, kBlue}, {180, 100, kRed}}},
      // Mosaic at half size: 32-pixel tiles, red 16 rows then blue 16 rows.
      {"mosaic_half",
       2 | 64,
       0.5f,
       1.0f,
       {{5, 5, kRed}, {5, 24, kBlue}, {40, 5, kRed}, {5, 37, kRed}, {150, 56, kBlue}, {100, 70, kRed}}},
      // Nearest: the edge between the halves is hard (a filtered row 53 mixes).
      {"nearest", 16, 1.0f, 1.0f, {{50, 53, kRed}, {50, 54, kBlue}, {150, 50, kClear}}},
      {"half_opacity", 32, 1.0f, 0.5f, {{10, 10, {128, 0, 0, 128}}, {10, 100, {0, 0, 128, 128}}}},
  };
  Program program;
  for (const QuadCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    ASSERT_TRUE(program.drawQuad(texture_.id, mvp_, 0, 0, kW, kH, c.flags, c.scale, nullptr, c.op));
    const auto pixels = gl_->readPixels();
    for (const Sample& s : c.samples) {
      const std::uint8_t* p = &pixels[static_cast<std::size_t>((s.y * kW + s.x) * 4)];
      const Rgba got{p[0], p[1], p[2], p[3]};
      EXPECT_TRUE(near(got, s.expected, 1))
          << "at (" << s.x << "," << s.y << ") got " << show(got) << " expected " << show(s.expected);
    }
  }
  EXPECT_EQ(program.shaders().size(), 2u);  // built once, on the first draw
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(QuadTest, FilteredEdgeMixesAndColourStays) {
  Program program;
  clear();
  ASSERT_TRUE(program.drawQuad(texture_.id, mvp_, 0, 0, kW, kH, 0, 1.0f, nullptr, 1.0f));
  const Rgba edge = gl_->pixel(50, 53);
  EXPECT_GT(edge[0], 0);
  EXPECT_LT(edge[0], 255);
  EXPECT_GT(edge[2], 0);

  // A colour multiplies the sample and stays for later draws without one.
  const float cyan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
  clear();
  ASSERT_TRUE(program.drawQuad(texture_.id, mvp_, 0, 0, kW, kH, 32, 1.0f, cyan, 1.0f));
  EXPECT_EQ(gl_->pixel(10, 100), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(gl_->pixel(10, 10), (Rgba{0, 0, 0, 255}));
  clear();
  ASSERT_TRUE(program.drawQuad(texture_.id, mvp_, 0, 0, kW, kH, 32, 1.0f, nullptr, 1.0f));
  EXPECT_EQ(gl_->pixel(10, 10), (Rgba{0, 0, 0, 255}));
}

TEST_F(QuadTest, FlipsApplyOnceInMosaic) {
  Program program;
  clear();
  // Mosaic at full size with a vertical flip: each 64-row tile starts blue.
  ASSERT_TRUE(program.drawQuad(texture_.id, mvp_, 0, 0, kW, kH, 2 | 8 | 64, 1.0f, nullptr, 1.0f));
  EXPECT_EQ(gl_->pixel(10, 10), kBlue);
  EXPECT_EQ(gl_->pixel(10, 50), kRed);
  EXPECT_EQ(gl_->pixel(10, 74), kBlue);
}

}  // namespace
