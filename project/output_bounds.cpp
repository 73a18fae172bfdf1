/*
 * Builds the box around the output rectangles. The first element sets the box and each later one
 * widens it. A missing member reads as 0, so {"ox":10,"ow":100} spans from 10 to 110.
 */
#include "project/output_bounds.h"

#include <algorithm>

#include "foundation/nkx/jpath.h"

namespace corvane::project {

void e_output_bounds::add(const nlohmann::json& e) {
  const std::int64_t x = nkx::jpath::getInt64(e, "ox", 0);
  const std::int64_t y = nkx::jpath::getInt64(e, "oy", 0);
  const std::int64_t r = x + nkx::jpath::getInt64(e, "ow", 0);
  const std::int64_t b = y + nkx::jpath::getInt64(e, "oh", 0);
  if (!any) {
    left = x, top = y, right = r, bottom = b;
    any = true;
    return;
  }
  left = std::min(left, x);
  top = std::min(top, y);
  right = std::max(right, r);
  bottom = std::max(bottom, b);
}

}  // namespace corvane::project
