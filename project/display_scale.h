#pragma once

// The scale that fits the whole desktop into a box 1 wide and 0.5625 (9/16)
// high, and desktop rectangles normalised with it: x and w are multiplied by
// the scale, y and h by the scale and then 16/9, so that the 16:9 box
// becomes the unit square. Each result is rounded to single precision, the
// form in which the front end's display pickers keep them.

#include <cstdint>

namespace nkx::win {
class DisplayList;
}

namespace corvane::project {

struct e_norm_rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
};

// 0 when the box is below 1 pixel wide or high.
double displayScale(const nkx::win::DisplayList& list);

// Normalises (x, y, w, h) given in desktop pixels against the list's box.
e_norm_rect normalise(const nkx::win::DisplayList& list, double scale, double x, double y,
                      double w, double h);

}  // namespace corvane::project
