#pragma once

// The window system on an X server (Xvfb in tests): every window is an
// undecorated X window; the X close request, keys and mouse buttons arrive
// as window messages through the pump. X errors are recorded instead of
// ending the process.

#include <memory>
#include <string>

#include "platform/window/window_system.h"

namespace corvane::platform::window {

class X11WindowSystem : public WindowSystem {
 public:
  // Null with the reason in problem when the server cannot be reached.
  static std::unique_ptr<X11WindowSystem> open(const std::string& displayName, std::string& problem);
  ~X11WindowSystem() override;

  const char* backendName() const override { return "x11"; }
  gl::SurfaceTarget surfaceTarget(HWND hwnd) const override;
  const std::string& displayName() const;

  // The last X protocol error seen by any connection of the process
  // ("BadMatch (request 42)"); empty when there was none.
  static std::string lastXError();

 protected:
  HWND nativeCreate(const Record& record) override;
  void nativeDestroy(HWND hwnd) override;
  void nativeMoveResize(HWND hwnd, const RECT& rect) override;
  void nativeShow(HWND hwnd, bool visible) override;
  void nativeRestack(HWND hwnd, bool toTop, bool topmost) override;
  void nativeCursor(bool visible) override;
  void nativeFocus(HWND hwnd) override;
  void pumpNative() override;

 private:
  struct Impl;
  explicit X11WindowSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform::window
