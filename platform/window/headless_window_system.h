#pragma once

// The window system without a display: windows are rectangles in a desktop
// of their own, drawn into offscreen pbuffers of their client size. Input
// comes only from what the program posts, close signals and key states set
// by tests.

#include "platform/window/window_system.h"

namespace corvane::platform::window {

class HeadlessWindowSystem : public WindowSystem {
 public:
  HeadlessWindowSystem() = default;
  const char* backendName() const override { return "headless"; }
  gl::SurfaceTarget surfaceTarget(HWND hwnd) const override;

  // A left-button press at (x, y) of the window's client area at timeMs,
  // as a pointer would give it (WM_LBUTTONDOWN or WM_LBUTTONDBLCLK).
  void pressLeftButton(HWND hwnd, int x, int y, std::uint64_t timeMs) {
    leftButtonPress(hwnd, x, y, timeMs);
  }
  // A key going down or up as a keyboard would give it (WM_KEYDOWN/WM_KEYUP).
  void pressKey(HWND hwnd, int vk, bool down) { keyEvent(hwnd, vk, down, 0); }

 protected:
  HWND nativeCreate(const Record& record) override;
  void nativeDestroy(HWND) override {}

 private:
  HWND next_ = 0x10000;  // window ids of this backend
};

}  // namespace corvane::platform::window
