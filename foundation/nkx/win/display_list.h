#pragma once

// The display monitors with the bounding box of all of them: a snapshot
// that does not follow later monitor changes until it is emptied and
// enumerated again.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/monitors.h"

namespace nkx::win {

struct e_display {
  std::string name;  // "DISPLAY" and the 1-based position in the list
  int32_t x = 0;     // top-left corner in virtual-screen pixels
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool primary = false;
  int64_t monitor = 0;                        // the monitor's id in the platform query
  corvane::platform::display::Monitor info;   // what the platform said of it, device name included
};

class DisplayList {
 public:
  // Fills an empty list from the desktop's monitors (X11 RandR, else
  // CORVANE_DISPLAYS, else one 1920x1080 primary display) and computes the
  // box. A list that is not empty is emptied first.
  void enumerate();

  // The same from given monitors, in their order.
  void enumerateFrom(const std::vector<corvane::platform::display::Monitor>& monitors);

  // Appends one monitor; true (the enumeration goes on).
  static bool enumProc(const corvane::platform::display::Monitor& monitor, DisplayList& list);

  // Recomputes the box from the records; all 0 for an empty list.
  void updateBounds();

  // The scale that fits the box into w x h (the smaller of the two ratios);
  // 0 for an empty box.
  double fitScale(double w, double h) const;

  void clear();

  std::vector<e_display> displays;
  int32_t minX = 0;
  int32_t minY = 0;
  int32_t maxRight = 0;
  int32_t maxBottom = 0;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace nkx::win
