// computeDrawMatrix: where the corners of a media's quad land on the screen
// for each scaling mode, rotation and flip.

#include "media/draw_matrix.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using corvane::computeDrawMatrix;
using corvane::computeDrawScale;
using corvane::e_draw_geometry;
using corvane::identityMatrix;
using corvane::transformPoint;

struct Corners {
  // Screen positions of the quad's (0,0), (iw,0), (0,ih), (iw,ih).
  std::array<std::array<float, 2>, 4> at;
};

// The identity projection leaves the model transform alone, so the corners come out in screen
// pixels.
Corners cornersOf(const e_draw_geometry& g) {
  const auto m = computeDrawMatrix(identityMatrix(), g);
  return {{transformPoint(m, 0, 0), transformPoint(m, g.imageW, 0), transformPoint(m, 0, g.imageH),
           transformPoint(m, g.imageW, g.imageH)}};
}

// Each case checks the scale computeDrawScale gives for the image axes and where each corner
// lands.
TEST(DrawMatrix, CornersByScalingAngleAndFlip) {
  struct Case {
    const char* name;
    float rect[4];
    float image[2];
    const char* scaling;
    float angle;
    bool flipH;
    bool flipV;
    float sx, sy;     // expected scale of the image axes
    float corners[4][2];  // expected corner positions
  };
  // 1920x1080 on a 1000x1000 rectangle at (100, 50), centre (600, 550).
  const float fit = 1000.0f / 1920.0f;   // letterboxed: 562.5 high
  const float fill = 1000.0f / 1080.0f;  // 1777.8 wide
  // Original keeps scale 1 centred on (600, 550): x 600 ∓ 960 gives -360 and 1560, y 550 ∓ 540
  // gives 10 and 1090; cover scales each axis on its own to fill the rectangle exactly.
  const Case cases[] = {
      {"fit", {100, 50, 1000, 1000}, {1920, 1080}, "fit", 0, false, false, fit, fit,
       {{100, 268.75f}, {1100, 268.75f}, {100, 831.25f}, {1100, 831.25f}}},
      {"crop-fit is fit", {100, 50, 1000, 1000}, {1920, 1080}, "crop-fit", 0, false, false, fit,
       fit, {{100, 268.75f}, {1100, 268.75f}, {100, 831.25f}, {1100, 831.25f}}},
      {"fill", {100, 50, 1000, 1000}, {1920, 1080}, "fill", 0, false, false, fill, fill,
       {{600 - 960 * fill, 50}, {600 + 960 * fill, 50}, {600 - 960 * fill, 1050},
         {600 + 960 * fill, 1050}}},
      {"cover", {100, 50, 1000, 1000}, {1920, 1080}, "cover", 0, false, false, fit, fill,
       {{100, 50}, {1100, 50}, {100, 1050}, {1100, 1050}}},
      {"original", {100, 50, 1000, 1000}, {1920, 1080}, "original", 0, false, false, 1, 1,
       {{-360, 10}, {1560, 10}, {-360, 1090}, {1560, 1090}}},
      // A tall 500x1000 rectangle: the image's height (1080) fits its width.
      {"fit at 90 degrees", {0, 0, 500, 1000}, {1920, 1080}, "fit", 90, false, false,
       500.0f / 1080, 500.0f / 1080,
       {{500, 500 - 960 * 500.0f / 1080}, {500, 500 + 960 * 500.0f / 1080},
         {0, 500 - 960 * 500.0f / 1080}, {0, 500 + 960 * 500.0f / 1080}}},
      {"cover at 90 degrees", {0, 0, 500, 1000}, {1920, 1080}, "cover", 90, false, false,
       1000.0f / 1920, 500.0f / 1080, {{500, 0}, {500, 1000}, {0, 0}, {0, 1000}}},
      {"-90 is 270", {0, 0, 500, 1000}, {1920, 1080}, "fit", -90, false, false, 500.0f / 1080,
       500.0f / 1080,
       {{0, 500 + 960 * 500.0f / 1080}, {0, 500 - 960 * 500.0f / 1080},
         {500, 500 + 960 * 500.0f / 1080}, {500, 500 - 960 * 500.0f / 1080}}},
      {"450 is 90", {0, 0, 500, 1000}, {1920, 1080}, "fit", 450, false, false, 500.0f / 1080,
       500.0f / 1080,
       {{500, 500 - 960 * 500.0f / 1080}, {500, 500 + 960 * 500.0f / 1080},
         {0, 500 - 960 * 500.0f / 1080}, {0, 500 + 960 * 500.0f / 1080}}},
      {"flip-h mirrors about the vertical centre line", {100, 50, 1000, 1000}, {1920, 1080},
       "cover", 0, true, false, fit, fill,
       {{1100, 50}, {100, 50}, {1100, 1050}, {100, 1050}}},
      {"flip-v", {100, 50, 1000, 1000}, {1920, 1080}, "cover", 0, false, true, fit, fill,
       {{100, 1050}, {1100, 1050}, {100, 50}, {1100, 50}}},
  };
  // At 90 degrees the image's x axis runs down the screen and its y axis leftwards, so (0,0) lands
  // on the right edge x = 500; the 1920 width spans 960 × 500 / 1080 ≈ 444.4 either side of y 500,
  // giving about 55.6 to 944.4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e_draw_geometry g;
    g.rectX = c.rect[0];
    g.rectY = c.rect[1];
    g.rectW = c.rect[2];
    g.rectH = c.rect[3];
    g.imageW = c.image[0];
    g.imageH = c.image[1];
    g.scaling = c.scaling;
    g.angle = c.angle;
    g.flipH = c.flipH;
    g.flipV = c.flipV;
    const auto s = computeDrawScale(g);
    EXPECT_FLOAT_EQ(s.sx, c.sx);
    EXPECT_FLOAT_EQ(s.sy, c.sy);
    const Corners got = cornersOf(g);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // A tolerance of 0.01 pixel allows for float rounding in the matrix product.
      EXPECT_NEAR(got.at[i][0], c.corners[i][0], 0.01f);
      EXPECT_NEAR(got.at[i][1], c.corners[i][1], 0.01f);
    }
  }
}

// The image exactly covers the screen at scale 10, so its corners must land on the clip corners
// only if the projection is applied after the model transform.
TEST(DrawMatrix, AppliesTheProjectionLast) {
  // A pixel-to-clip projection of a 200x100 screen (y down) after the model.
  corvane::Mat4 mvp = identityMatrix();
  // Scale 2/200 and offset -1 map x 0..200 to -1..1; y is negated so 0..100 maps to 1..-1, with y
  // down on screen and up in clip space; x = 200 gives 200 × 0.01 - 1 = 1.
  mvp[0] = 2.0f / 200;
  mvp[5] = -2.0f / 100;
  mvp[12] = -1.0f;
  mvp[13] = 1.0f;
  e_draw_geometry g;
  g.rectW = 200;
  g.rectH = 100;
  g.imageW = 20;
  g.imageH = 10;
  g.scaling = "cover";
  const auto m = computeDrawMatrix(mvp, g);
  const auto tl = transformPoint(m, 0, 0);
  const auto br = transformPoint(m, 20, 10);
  EXPECT_NEAR(tl[0], -1.0f, 1e-5f);
  EXPECT_NEAR(tl[1], 1.0f, 1e-5f);
  EXPECT_NEAR(br[0], 1.0f, 1e-5f);
  EXPECT_NEAR(br[1], -1.0f, 1e-5f);
}

// With the image size left unset, the scale stays 1 on both axes and is not a ratio over a missing
// size.
TEST(DrawMatrix, ImageWithoutSizeKeepsUnitScale) {
  e_draw_geometry g;
  g.rectW = 100;
  g.rectH = 100;
  g.scaling = "fit";
  const auto s = computeDrawScale(g);
  EXPECT_EQ(s.sx, 1.0f);
  EXPECT_EQ(s.sy, 1.0f);
}

}  // namespace
