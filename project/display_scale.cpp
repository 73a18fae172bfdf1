/*
 * Computes one fit scale for a display list and maps desktop pixel rectangles into the unit square
 * with it.
 */
#include "project/display_scale.h"

#include "foundation/nkx/win/display_list.h"

namespace corvane::project {

double displayScale(const nkx::win::DisplayList& list) {
  if (list.width < 1 || list.height < 1) return 0.0;
  return list.fitScale(1.0, 0.5625);
}

e_norm_rect normalise(const nkx::win::DisplayList& list, double scale, double x, double y,
                      double w, double h) {
  e_norm_rect r;
  r.x = static_cast<float>((x - list.minX) * scale);
  // The 16/9 factor turns the 0.5625-high box into height 1, since 0.5625 × 16/9 = 1.
  r.y = static_cast<float>((((y - list.minY) * scale) * 16.0) / 9.0);
  r.w = static_cast<float>(w * scale);
  r.h = static_cast<float>(((h * scale) * 16.0) / 9.0);
  return r;
}

}  // namespace corvane::project
