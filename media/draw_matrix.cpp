/*
 * Builds the column-major 4x4 matrices that place an image quad. Small translation and Z-rotation
 * builders, a general product and a point transform feed computeDrawMatrix, which also takes
 * per-axis factors from computeDrawScale. That scale depends on the scaling mode and on whether
 * the angle is a quarter turn that swaps the image's axes.
 */
#include "media/draw_matrix.h"

#include <cmath>
#include <cstdint>

namespace corvane {

namespace {

constexpr float kDegToRad = 0.017453292f;

Mat4 translation(float x, float y) {
  Mat4 m = identityMatrix();
  // Translation lives in the fourth column, at elements 12 and 13.
  m[12] = x;
  m[13] = y;
  return m;
}

Mat4 rotationZ(float radians) {
  Mat4 m = identityMatrix();
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
  return m;
}

// The angle as a whole number of degrees in [0, 360).
int quarterTurnKey(float angle) {
  if (!std::isfinite(angle)) return 0;
  // Example: -90.7 truncates to -90, fmod keeps -90, and adding 360 gives 270; an infinite or NaN
  // angle gives 0.
  const double whole = std::trunc(static_cast<double>(angle));
  const auto r = static_cast<std::int64_t>(std::fmod(whole, 360.0));
  return static_cast<int>(r < 0 ? r + 360 : r);
}

}  // namespace

Mat4 identityMatrix() {
  Mat4 m{};
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return m;
}

Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      // Element (row, col) sits at col * 4 + row, so this sums a's row against b's column.
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
      out[col * 4 + row] = sum;
    }
  }
  return out;
}

std::array<float, 2> transformPoint(const Mat4& m, float x, float y) {
  const float ox = m[0] * x + m[4] * y + m[12];
  const float oy = m[1] * x + m[5] * y + m[13];
  const float ow = m[3] * x + m[7] * y + m[15];
  // A zero w returns the point undivided.
  if (ow == 0.0f) return {ox, oy};
  return {ox / ow, oy / ow};
}

e_draw_scale computeDrawScale(const e_draw_geometry& g) {
  std::string_view mode = g.scaling;
  if (mode.starts_with("crop-")) mode.remove_prefix(5);
  const int r = quarterTurnKey(g.angle);
  // Only exact quarter turns swap the axes; 45 degrees is treated as upright.
  const bool sideways = r == 90 || r == 270;
  const float iw = sideways ? g.imageH : g.imageW;
  const float ih = sideways ? g.imageW : g.imageH;
  const float rw = g.rectW;
  const float rh = g.rectH;
  e_draw_scale s;
  // A zero, negative or NaN image size keeps the scale at 1.
  if (!(iw > 0.0f) || !(ih > 0.0f)) return s;
  if (mode == "fit") {
    float k = rw / iw;
    // Example: a 200x100 image in a 400x400 rectangle: fit keeps k = 2 since 100 * 2 = 200 is
    // within 400, while fill raises k to 400 / 100 = 4.
    if (ih * k > rh) k = rh / ih;
    s.sx = s.sy = k;
  } else if (mode == "fill") {
    float k = rw / iw;
    if (ih * k < rh) k = rh / ih;
    s.sx = s.sy = k;
  } else if (mode == "cover") {
    // Each of the image's own axes stretched onto the side it lands on.
    if (sideways) {
      s.sx = rh / g.imageW;
      s.sy = rw / g.imageH;
    } else {
      s.sx = rw / g.imageW;
      s.sy = rh / g.imageH;
    }
  }
  return s;
}

Mat4 computeDrawMatrix(const Mat4& mvp, const e_draw_geometry& g) {
  Mat4 m = multiply(mvp, translation(g.rectX + g.rectW / 2.0f, g.rectY + g.rectH / 2.0f));
  m = multiply(m, rotationZ(g.angle * kDegToRad));
  const e_draw_scale s = computeDrawScale(g);
  const float sx = g.flipH ? -s.sx : s.sx;
  const float sy = g.flipV ? -s.sy : s.sy;
  // Scaling columns 0 and 1 equals multiplying by the scale matrix on the right.
  for (int row = 0; row < 4; ++row) {
    m[row] *= sx;
    m[4 + row] *= sy;
  }
  return multiply(m, translation(-g.imageW / 2.0f, -g.imageH / 2.0f));
}

}  // namespace corvane
