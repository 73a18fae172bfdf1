/*
 * Builds a snapshot of the desktop's monitors and the box that bounds them all. enumerate asks the
 * platform for the monitors and logs any problem it reports. enumerateFrom then rebuilds the list
 * in the given order, names the entries by position and recomputes the box. The box fields are
 * derived state: any direct edit to displays needs updateBounds afterwards, and clear does this
 * itself.
 */
#include "foundation/nkx/win/display_list.h"

#include <algorithm>

#include "foundation/nkx/log.h"

namespace nkx::win {

namespace {

// Sums are taken in 64 bits and clamped, so that absurd rectangles from
// the environment cannot overflow the box.
int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void DisplayList::enumerate() {
  const auto query = corvane::platform::display::queryMonitors();
  if (!query.problem.empty()) nkx::log::error("DisplayList: %s", query.problem.c_str());
  enumerateFrom(query.monitors);
}

void DisplayList::enumerateFrom(const std::vector<corvane::platform::display::Monitor>& monitors) {
  clear();
  for (const auto& m : monitors) {
    // The loop stops at the first monitor for which enumProc returns false.
    if (!enumProc(m, *this)) break;
  }
  for (std::size_t i = 0; i < displays.size(); ++i) {
    // Names are assigned after the list is complete, so they follow list order: the first entry is
    // DISPLAY1.
    displays[i].name = "DISPLAY" + std::to_string(i + 1);
  }
  updateBounds();
}

bool DisplayList::enumProc(const corvane::platform::display::Monitor& monitor, DisplayList& list) {
  e_display d;
  d.x = monitor.x;
  d.y = monitor.y;
  d.w = monitor.w;
  d.h = monitor.h;
  d.primary = monitor.primary;
  d.monitor = monitor.id;
  d.info = monitor;
  list.displays.push_back(std::move(d));
  return true;
}

void DisplayList::updateBounds() {
  // The box is reset first, so an empty list leaves every field at 0 rather than at stale values.
  minX = minY = maxRight = maxBottom = width = height = 0;
  if (displays.empty()) return;
  int64_t left = displays.front().x;
  int64_t top = displays.front().y;
  // The box starts from the first display instead of from 0, so monitors lying entirely at
  // negative coordinates still give a tight box.
  int64_t right = left + displays.front().w;
  int64_t bottom = top + displays.front().h;
  for (const e_display& d : displays) {
    left = std::min<int64_t>(left, d.x);
    top = std::min<int64_t>(top, d.y);
    // The int64 widening happens before the addition, so x + w cannot overflow int32 before it is
    // clamped.
    right = std::max<int64_t>(right, int64_t{d.x} + d.w);
    bottom = std::max<int64_t>(bottom, int64_t{d.y} + d.h);
  }
  minX = clamp32(left);
  minY = clamp32(top);
  maxRight = clamp32(right);
  maxBottom = clamp32(bottom);
  width = clamp32(right - left);
  height = clamp32(bottom - top);
}

double DisplayList::fitScale(double w, double h) const {
  if (width <= 0 || height <= 0) return 0.0;
  // The tighter of the two ratios wins. A 1920x2160 box in 1920x1080 gives a width ratio of 1, but
  // 1080 < 2160, so the result is 0.5. A 3840x1080 box in the same area gives the width ratio of
  // 0.5.
  if (h < height * (w / width)) return h / height;
  return w / width;
}

void DisplayList::clear() {
  displays.clear();
  updateBounds();
}

}  // namespace nkx::win
