#pragma once

// The pixel matrix of the output window and of the screen canvases: an
// orthographic projection with x to the right and y downwards in pixels
// (left 0, right w, top 0, bottom h), column-major as GL takes it.

#include <array>

namespace corvane {

using e_matrix = std::array<float, 16>;

inline e_matrix pixelMatrix(int w, int h) {
  e_matrix m{};
  m[0] = w != 0 ? 2.0f / static_cast<float>(w) : 0.0f;    // [0][0]
  m[5] = h != 0 ? -2.0f / static_cast<float>(h) : 0.0f;   // [1][1]
  m[10] = 1.0f;                                            // [2][2]
  m[12] = -1.0f;                                           // [3][0]
  m[13] = 1.0f;                                            // [3][1]
  m[15] = 1.0f;                                            // [3][3]
  return m;
}

// The same pixel space for the immediate-mode calls (test pattern, guides,
// overlay): the projection matrix of the fixed-function pipeline.
void setLegacyPixelProjection(int w, int h);

}  // namespace corvane
