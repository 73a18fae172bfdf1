/*
 * Gives headless windows their ids and sizes their offscreen surfaces from the client rectangle.
 */
#include "platform/window/headless_window_system.h"

#include <algorithm>

namespace corvane::platform::window {

HWND HeadlessWindowSystem::nativeCreate(const Record&) {
  std::lock_guard lock(mutex_);
  // Ids step by 0x10, so the first window is 0x10010.
  next_ += 0x10;
  return next_;
}

gl::SurfaceTarget HeadlessWindowSystem::surfaceTarget(HWND hwnd) const {
  gl::SurfaceTarget target;
  RECT client;
  if (getClientRect(hwnd, client)) {
    // A zero-sized client still yields a 1-by-1 surface.
    target.width = std::max(1, client.width());
    target.height = std::max(1, client.height());
  }
  return target;
}

}  // namespace corvane::platform::window
