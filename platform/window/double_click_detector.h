#pragma once

// Tells a second press of the left button from a first one the way the
// desktop does: within the double-click time of the previous press, on the
// same window, and inside a small box around it. A press that completed a
// double click starts over, so three quick clicks give down, dblclk, down.

#include <cstdint>

#include "platform/window/window_messages.h"

namespace corvane::platform::window {

class DoubleClickDetector {
 public:
  static constexpr std::uint64_t kDefaultTimeMs = 500;
  static constexpr int kDefaultBox = 4;  // box width and height around the first press

  explicit DoubleClickDetector(std::uint64_t timeMs = kDefaultTimeMs, int box = kDefaultBox)
      : timeMs_(timeMs), box_(box) {}

  // The message for a press at (x, y) at timeMs (a monotonic time):
  // WM_LBUTTONDBLCLK or WM_LBUTTONDOWN.
  UINT press(HWND hwnd, int x, int y, std::uint64_t timeMs);

 private:
  std::uint64_t timeMs_;
  int box_;
  bool armed_ = false;
  HWND hwnd_ = 0;
  int x_ = 0, y_ = 0;
  std::uint64_t at_ = 0;
};

}  // namespace corvane::platform::window
