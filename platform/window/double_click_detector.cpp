/*
 * Turns each left-button press into WM_LBUTTONDOWN or WM_LBUTTONDBLCLK, remembering only the last
 * press that began a click.
 */
#include "platform/window/double_click_detector.h"

#include <cstdlib>

namespace corvane::platform::window {

UINT DoubleClickDetector::press(HWND hwnd, int x, int y, std::uint64_t timeMs) {
  // With the default box of 4, each axis may be off by at most 2 pixels; timeMs >= at_ stops an
  // earlier time from wrapping the unsigned difference.
  const bool second = armed_ && hwnd == hwnd_ && timeMs >= at_ && timeMs - at_ <= timeMs_ &&
                      std::abs(x - x_) <= box_ / 2 && std::abs(y - y_) <= box_ / 2;
  if (second) {
    armed_ = false;
    return WM_LBUTTONDBLCLK;
  }
  armed_ = true;
  hwnd_ = hwnd;
  x_ = x;
  y_ = y;
  at_ = timeMs;
  return WM_LBUTTONDOWN;
}

}  // namespace corvane::platform::window
