#pragma once

// The model matrix that places a media's image on its mapping rectangle:
// M = mvp * T(rectangle centre) * R(angle) * S(scale, flips) * T(-image/2).
// The quad it is used with spans (0, 0)-(image width, image height).
// Matrices are 4x4 floats in column order (as glUniformMatrix4fv takes them).

#include <array>
#include <string_view>

namespace corvane {

using Mat4 = std::array<float, 16>;

struct e_draw_geometry {
  // Mapping rectangle in screen pixels.
  float rectX = 0.0f, rectY = 0.0f, rectW = 0.0f, rectH = 0.0f;
  float angle = 0.0f;  // degrees
  bool flipH = false;
  bool flipV = false;
  // "fit", "fill", "cover", anything else keeps pixel size; a leading
  // "crop-" is ignored.
  std::string_view scaling = "cover";
  float imageW = 0.0f, imageH = 0.0f;
};

// The scale factors of the image axes for a geometry (before the flips).
struct e_draw_scale {
  float sx = 1.0f;
  float sy = 1.0f;
};
e_draw_scale computeDrawScale(const e_draw_geometry& g);

Mat4 computeDrawMatrix(const Mat4& mvp, const e_draw_geometry& g);

Mat4 identityMatrix();
// a * b
Mat4 multiply(const Mat4& a, const Mat4& b);
// The point (x, y, 0, 1) through m, divided by w: {x, y}.
std::array<float, 2> transformPoint(const Mat4& m, float x, float y);

}  // namespace corvane
