#pragma once

#include <memory>
#include <string>

namespace corvane::platform::gl {

// Where a context draws: an X11 window (Xvfb in tests) or, without a display,
// an offscreen pbuffer of the window's size.
struct SurfaceTarget {
  std::string x11Display;       // display name such as ":1"; empty means headless
  unsigned long x11Window = 0;  // the X window to draw into
  int width = 0;                // pbuffer size (headless only)
  int height = 0;
};

// One EGL context from Mesa with its surface: a 4.3 compatibility-profile debug
// context (the test pattern and the overlay use immediate-mode calls).
// Make it current on one thread at a time; every call but the destructor and
// the getters belongs to the thread that has it current (or is about to).
class EglContext {
 public:
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Builds display, config, surface and context. Nothing is current afterwards.
  // nullptr with the reason in error on failure.
  static std::unique_ptr<EglContext> create(const SurfaceTarget& target, std::string& error);

  bool makeCurrent();
  bool releaseCurrent();
  bool isCurrent() const;
  bool swapBuffers();
  bool setSwapInterval(int interval);

  // Headless: replaces the pbuffer by one of the new size (keeps the context
  // current when it was). Window surfaces follow their window: nothing to do.
  bool resize(int width, int height);

  bool headless() const;
  int width() const;   // the surface's size as EGL reports it
  int height() const;

  // The reason of the last failed call ("eglMakeCurrent failed (err=3002)").
  const std::string& lastError() const { return error_; }

 private:
  struct Impl;
  explicit EglContext(std::unique_ptr<Impl> impl);
  bool fail(const char* what);

  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace corvane::platform::gl
