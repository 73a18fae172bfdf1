/*
 * Creates and drives one OpenGL context through EGL together with its drawing surface. That
 * surface is either a pbuffer on Mesa's surfaceless platform or a window surface on a private X11
 * connection. create fills an Impl step by step (display, initialisation, API, config, surface,
 * context) and returns null with a message at the first step that fails; the partly built Impl
 * then frees what it holds in its destructor. Displays are initialised through a process-wide set,
 * so each is initialised once. The members rebind the OpenGL API before each make-current, because
 * EGL keeps the bound API per thread, and record failures in error_ through fail.
 */
#include "platform/gl/egl_context.h"

#include <fmt/format.h>

#include <set>
#include <mutex>
#include <vector>

// X11 last: its macros (None, Status, Bool) must not reach other headers.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>

namespace corvane::platform::gl {

namespace {

// EGL hands out the same headless display to every context of the process
// (the GL thread, the aux context of the entry-point check, test fixtures),
// and eglTerminate would end it for all of them. So it is initialised once
// and stays so until the process ends: a driver that is unloaded and loaded
// again per context costs time and leaves its allocations of the earlier load
// behind. An X11 display belongs to the one context that opened its own X
// connection; it is terminated before that connection closes.
std::mutex displayMutex;  // guards initialisedDisplays
// Displays this process has initialised; a display in the set is not passed to eglInitialize
// again.
std::set<EGLDisplay> initialisedDisplays;

// Returns true at once for a display already in the set, so repeated creates on the shared
// headless display skip initialisation; a failed eglInitialize leaves the display out of the set.
bool acquireDisplay(EGLDisplay dpy) {
  std::lock_guard lock(displayMutex);
  if (initialisedDisplays.count(dpy) != 0) return true;
  if (!eglInitialize(dpy, nullptr, nullptr)) return false;
  initialisedDisplays.insert(dpy);
  return true;
}

// Terminates only displays that acquireDisplay recorded, and removes them so a later acquire
// initialises afresh. Only the X11 path calls it, which leaves the headless display initialised.
void forgetDisplay(EGLDisplay dpy) {
  std::lock_guard lock(displayMutex);
  if (initialisedDisplays.erase(dpy) != 0) eglTerminate(dpy);
}

// Formats the calling thread's last EGL error as four hex digits; eglGetError also resets it, so
// this must follow the failing call directly.
std::string eglFailure(const char* what) {
  return fmt::format("{} failed (err={:04X})", what, static_cast<unsigned>(eglGetError()));
}

}  // namespace

struct EglContext::Impl {
  Display* x11 = nullptr;  // our own connection: the GL thread never shares the pump's
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  // Set from whether the target names an X display; it picks pbuffer or window surface and decides
  // whether resize does anything.
  bool headless = true;

  // Frees in dependency order: unbinds the context if this thread has it current, destroys context
  // and surface, then terminates an X11 display before closing the X connection it came from.
  // Handles left at their none values by a failed create are skipped.
  ~Impl() {
    if (display != EGL_NO_DISPLAY) {
      if (context != EGL_NO_CONTEXT && eglGetCurrentContext() == context) {
        eglBindAPI(EGL_OPENGL_API);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
      if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    }
    if (x11) {
      if (display != EGL_NO_DISPLAY) forgetDisplay(display);
      XCloseDisplay(x11);
    }
  }

  // Uses the chosen config, so config must be set first; answers EGL_NO_SURFACE on failure.
  EGLSurface makePbuffer(int width, int height) const {
    const EGLint attrs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    return eglCreatePbufferSurface(display, config, attrs);
  }
};

EglContext::EglContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

EglContext::~EglContext() = default;

std::unique_ptr<EglContext> EglContext::create(const SurfaceTarget& target, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->headless = target.x11Display.empty();

  if (impl->headless) {
    // The size is checked up front because only the headless path uses width and height.
    if (target.width <= 0 || target.height <= 0) {
      error = fmt::format("invalid surface size {}x{}", target.width, target.height);
      return nullptr;
    }
    impl->display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  } else {
    impl->x11 = XOpenDisplay(target.x11Display.c_str());
    if (!impl->x11) {
      error = fmt::format("cannot open X display \"{}\"", target.x11Display);
      return nullptr;
    }
    impl->display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, impl->x11, nullptr);
  }
  if (impl->display == EGL_NO_DISPLAY) {
    error = eglFailure("eglGetPlatformDisplay");
    return nullptr;
  }
  if (!acquireDisplay(impl->display)) {
    error = eglFailure("eglInitialize");
    return nullptr;
  }

  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = eglFailure("eglBindAPI");
    return nullptr;
  }

  const EGLint configAttrs[] = {
      EGL_SURFACE_TYPE, impl->headless ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT,
      EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
      EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
      EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
      EGL_NONE};
  EGLint count = 0;
  // The first call only counts the matching configs; the second fills them, and the resize keeps
  // only as many as were actually returned.
  if (!eglChooseConfig(impl->display, configAttrs, nullptr, 0, &count) || count <= 0) {
    error = "no EGL config with RGBA8, depth 24, stencil 8 for OpenGL";
    return nullptr;
  }
  std::vector<EGLConfig> configs(static_cast<size_t>(count));
  eglChooseConfig(impl->display, configAttrs, configs.data(), count, &count);
  configs.resize(static_cast<size_t>(count));
  // EGL sorts its matches best first; the first one serves the pbuffer and is the default for a
  // window.
  impl->config = configs.front();

  if (impl->headless) {
    impl->surface = impl->makePbuffer(target.width, target.height);
    if (impl->surface == EGL_NO_SURFACE) {
      error = eglFailure("eglCreatePbufferSurface");
      return nullptr;
    }
  } else {
    // The window surface needs a config of the window's own visual.
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(impl->x11, target.x11Window, &wa)) {
      error = fmt::format("no X window {:#x}", target.x11Window);
      return nullptr;
    }
    const VisualID visual = XVisualIDFromVisual(wa.visual);
    // Takes the first config whose native visual is the window's; when none matches, the first
    // config stays.
    for (EGLConfig c : configs) {
      EGLint id = 0;
      if (eglGetConfigAttrib(impl->display, c, EGL_NATIVE_VISUAL_ID, &id) && static_cast<VisualID>(id) == visual) {
        impl->config = c;
        break;
      }
    }
    // On the X11 platform EGL's native window type is the X Window id.
    EGLNativeWindowType native = target.x11Window;
    impl->surface = eglCreateWindowSurface(impl->display, impl->config, native, nullptr);
    if (impl->surface == EGL_NO_SURFACE) {
      error = eglFailure("eglCreateWindowSurface");
      return nullptr;
    }
  }

  const EGLint contextAttrs[] = {
      EGL_CONTEXT_MAJOR_VERSION, 4,
      EGL_CONTEXT_MINOR_VERSION, 3,
      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
      EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE,
      EGL_NONE};
  // Requests a 4.3 compatibility-profile debug context that shares objects with no other context.
  impl->context = eglCreateContext(impl->display, impl->config, EGL_NO_CONTEXT, contextAttrs);
  if (impl->context == EGL_NO_CONTEXT) {
    error = eglFailure("eglCreateContext (OpenGL 4.3 compatibility, debug)");
    return nullptr;
  }
  return std::unique_ptr<EglContext>(new EglContext(std::move(impl)));
}

bool EglContext::fail(const char* what) {
  error_ = eglFailure(what);
  return false;
}

// The same surface serves for both drawing and reading.
bool EglContext::makeCurrent() {
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(impl_->display, impl_->surface, impl_->surface, impl_->context))
    return fail("eglMakeCurrent");
  return true;
}

bool EglContext::releaseCurrent() {
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
    return fail("eglMakeCurrent(none)");
  return true;
}

bool EglContext::isCurrent() const {
  return eglGetCurrentContext() == impl_->context;
}

bool EglContext::swapBuffers() {
  if (!eglSwapBuffers(impl_->display, impl_->surface)) return fail("eglSwapBuffers");
  return true;
}

bool EglContext::setSwapInterval(int interval) {
  if (!eglSwapInterval(impl_->display, interval)) return fail("eglSwapInterval");
  return true;
}

bool EglContext::resize(int width, int height) {
  // Window surfaces answer true without looking at the size.
  if (!impl_->headless) return true;
  if (width <= 0 || height <= 0) {
    error_ = fmt::format("invalid surface size {}x{}", width, height);
    return false;
  }
  // An unchanged size keeps the current pbuffer.
  if (width == this->width() && height == this->height()) return true;
  EGLSurface next = impl_->makePbuffer(width, height);
  if (next == EGL_NO_SURFACE) return fail("eglCreatePbufferSurface");
  // A context current on this thread must move to the new pbuffer before the old one is destroyed;
  // if that move fails the new pbuffer is destroyed and the old one stays in use.
  const bool wasCurrent = isCurrent();
  if (wasCurrent) {
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(impl_->display, next, next, impl_->context)) {
      fail("eglMakeCurrent");
      eglDestroySurface(impl_->display, next);
      return false;
    }
  }
  eglDestroySurface(impl_->display, impl_->surface);
  impl_->surface = next;
  return true;
}

bool EglContext::headless() const { return impl_->headless; }

// Answers 0 when the query fails, since v starts at 0.
int EglContext::width() const {
  EGLint v = 0;
  eglQuerySurface(impl_->display, impl_->surface, EGL_WIDTH, &v);
  return v;
}

int EglContext::height() const {
  EGLint v = 0;
  eglQuerySurface(impl_->display, impl_->surface, EGL_HEIGHT, &v);
  return v;
}

}  // namespace corvane::platform::gl
