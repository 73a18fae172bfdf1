/*
 * Runs the window system on an X server through one Xlib connection. open connects, interns the
 * atoms for close requests, always-on-top state, undecorated windows and UTF-8 titles, and builds
 * an invisible cursor. The native hooks then turn the base class's window operations into Xlib
 * requests, and pumpNative turns X events into the base class's messages. Impl owns the Display
 * and the set of windows this object made; its destructor destroys the ones still listed and
 * closes the connection. X protocol errors reach a process-wide handler that keeps only the newest
 * error text instead of ending the process.
 */
#include "platform/window/x11_window_system.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/window/x11_key_map.h"

// X11 last: its macros (None, Status, Bool) must not reach other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::platform::window {

namespace {

// The error handler is process-wide, so the text is shared by all connections; the mutex lets
// lastXError read it from a thread other than the one that hit the error.
std::mutex xErrorMutex;  // guards xErrorText
std::string xErrorText;

// Each error overwrites the previous text, e.g. "BadMatch (request 42)". Returning instead of
// exiting lets the program keep running after a failed request.
int recordXError(Display* dpy, XErrorEvent* ev) {
  char text[256] = {};
  // The length passed leaves the last byte of the zeroed buffer untouched, so the text stays
  // terminated even when it is truncated.
  XGetErrorText(dpy, ev->error_code, text, sizeof text - 1);
  std::lock_guard lock(xErrorMutex);
  xErrorText = std::string(text) + " (request " + std::to_string(ev->request_code) + ")";
  return 0;
}

// The _MOTIF_WM_HINTS record: decorations off.
struct MotifHints {
  // With format 32, XChangeProperty reads each element as a C long, so these five long-sized
  // fields go out as five elements; only flags and decorations matter, and a decorations value of
  // 0 asks for no frame.
  unsigned long flags = 2;  // MWM_HINTS_DECORATIONS
  unsigned long functions = 0;
  unsigned long decorations = 0;
  long inputMode = 0;
  unsigned long status = 0;
};

}  // namespace

// Keeps every Xlib type in this file, so the public header never includes the X11 headers and
// their macros.
struct X11WindowSystem::Impl {
  std::string name;
  Display* dpy = nullptr;
  Window root = 0;
  Atom wmProtocols = 0, wmDelete = 0, netWmState = 0, netWmStateAbove = 0, motifHints = 0,
       netWmName = 0, utf8 = 0;
  Cursor invisible = 0;
  bool cursorHidden = false;
  // Holds only windows made by nativeCreate and not yet destroyed. nativeCursor walks this set,
  // nativeDestroy uses it to ignore ids that are not ours, and the destructor destroys whatever is
  // left.
  std::set<Window> windows;  // ours, for the cursor

  // Leftover windows and the cursor are freed while the connection is still open; a failed open
  // leaves dpy null and skips all of it.
  ~Impl() {
    if (!dpy) return;
    for (Window w : windows) XDestroyWindow(dpy, w);
    if (invisible) XFreeCursor(dpy, invisible);
    XCloseDisplay(dpy);
  }

  // Sets the state two ways: the property is read by a window manager when the window is mapped,
  // and the client message asks a window manager to change a window that is already mapped.
  void setAbove(Window w, bool above) {
    if (above) {
      XChangeProperty(dpy, w, netWmState, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&netWmStateAbove), 1);
    } else {
      XDeleteProperty(dpy, w, netWmState);
    }
    // A window manager, if there is one, changes the state of mapped windows on request.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = netWmState;
    ev.xclient.format = 32;
    // l[2] stays 0 (no second state atom). Setting l[3] to 1 marks the request as coming from a
    // normal application, as EWMH defines it.
    ev.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.xclient.data.l[1] = static_cast<long>(netWmStateAbove);
    ev.xclient.data.l[3] = 1;
    // EWMH sends such requests to the root with the substructure masks. Without a window manager
    // nothing answers, and only the property change above remains.
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }
};

std::unique_ptr<X11WindowSystem> X11WindowSystem::open(const std::string& displayName, std::string& problem) {
  // Xlib needs XInitThreads before any other Xlib call for multi-threaded use, so it comes before
  // XOpenDisplay.
  XInitThreads();
  auto impl = std::make_unique<Impl>();
  impl->name = displayName;
  impl->dpy = XOpenDisplay(displayName.c_str());
  // On failure impl is destroyed with a null dpy, so its destructor makes no Xlib call.
  if (!impl->dpy) {
    problem = "cannot open X display \"" + displayName + "\"";
    return nullptr;
  }
  // Installed only after a successful open, and it replaces any earlier handler for the whole
  // process.
  XSetErrorHandler(recordXError);
  Display* dpy = impl->dpy;
  impl->root = DefaultRootWindow(dpy);
  // With only_if_exists False, the server creates an atom it lacks, so none of these is None.
  impl->wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  impl->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  impl->netWmState = XInternAtom(dpy, "_NET_WM_STATE", False);
  impl->netWmStateAbove = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  impl->motifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  impl->netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
  impl->utf8 = XInternAtom(dpy, "UTF8_STRING", False);

  // An empty 1x1 bitmap cursor hides the pointer over our windows.
  char empty[1] = {0};
  // One zero byte gives a 1x1 bitmap with no bit set. Used as both shape and mask, it draws no
  // pixel, so the pointer disappears. The pixmap can be freed at once because the cursor no longer
  // needs it.
  Pixmap bits = XCreateBitmapFromData(dpy, impl->root, empty, 1, 1);
  XColor black{};
  impl->invisible = XCreatePixmapCursor(dpy, bits, bits, &black, &black, 0, 0);
  XFreePixmap(dpy, bits);
  // The constructor is private, so open is the only way to get a connected instance.
  return std::unique_ptr<X11WindowSystem>(new X11WindowSystem(std::move(impl)));
}

X11WindowSystem::X11WindowSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11WindowSystem::~X11WindowSystem() = default;

const std::string& X11WindowSystem::displayName() const { return impl_->name; }

std::string X11WindowSystem::lastXError() {
  std::lock_guard lock(xErrorMutex);
  return xErrorText;
}

// The HWND is the X window id (see nativeCreate), so it goes into the target unchanged. A
// zero-sized client area is raised to 1x1.
gl::SurfaceTarget X11WindowSystem::surfaceTarget(HWND hwnd) const {
  gl::SurfaceTarget target;
  RECT client;
  // An unknown window returns the default target, leaving both the display name and the size
  // unset.
  if (!getClientRect(hwnd, client)) return target;  // no window: no display either
  target.x11Display = impl_->name;
  target.x11Window = static_cast<unsigned long>(hwnd);
  target.width = std::max(1, client.width());
  target.height = std::max(1, client.height());
  return target;
}

// Makes a window with a black background, listening for keys, buttons, structure changes and
// focus. The size is clamped to at least 1 because X rejects a zero width or height. Properties
// are set before the window is mapped, so a window manager reads them when it first sees the
// window.
HWND X11WindowSystem::nativeCreate(const Record& rec) {
  Display* dpy = impl_->dpy;
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask | FocusChangeMask;
  const Window w = XCreateWindow(dpy, impl_->root, rec.rect.left, rec.rect.top,
                                 static_cast<unsigned>(std::max(1, rec.rect.width())),
                                 static_cast<unsigned>(std::max(1, rec.rect.height())), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  if (w == 0) return 0;
  // Listing WM_DELETE_WINDOW makes a window manager send a ClientMessage for the close button
  // instead of dropping the connection; pumpNative turns it into WM_CLOSE.
  XSetWMProtocols(dpy, w, &impl_->wmDelete, 1);
  MotifHints hints;
  // The property type is the _MOTIF_WM_HINTS atom itself, with five 32-bit elements from
  // MotifHints.
  XChangeProperty(dpy, w, impl_->motifHints, impl_->motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&hints), 5);
  // The title is stored twice: WM_NAME through XStoreName, and _NET_WM_NAME as raw UTF-8 bytes.
  XStoreName(dpy, w, rec.title.c_str());
  XChangeProperty(dpy, w, impl_->netWmName, impl_->utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(rec.title.data()), static_cast<int>(rec.title.size()));
  XClassHint classHint{};
  // XClassHint takes non-const char pointers, so both strings live in locals that outlast the
  // call. The instance name is fixed and the class is the window class name.
  std::string resName = "corvane2", resClass = rec.className;
  classHint.res_name = resName.data();
  classHint.res_class = resClass.data();
  XSetClassHint(dpy, w, &classHint);
  XSizeHints size{};
  // USPosition and USSize mark the geometry as user-specified, so a window manager keeps the
  // requested place and size.
  size.flags = USPosition | USSize;
  size.x = rec.rect.left;
  size.y = rec.rect.top;
  size.width = std::max(1, rec.rect.width());
  size.height = std::max(1, rec.rect.height());
  XSetWMNormalHints(dpy, w, &size);
  // A topmost window gets its state before it is mapped, so it appears above the others from the
  // start.
  if (rec.exStyle & WS_EX_TOPMOST) impl_->setAbove(w, true);
  // A window made while the cursor is hidden gets the invisible cursor, like the existing ones.
  if (impl_->cursorHidden) XDefineCursor(dpy, w, impl_->invisible);
  impl_->windows.insert(w);
  // XSync waits for the server, so the window exists and any error has reached the handler before
  // the id is returned.
  XSync(dpy, False);
  return static_cast<HWND>(w);
}

void X11WindowSystem::nativeDestroy(HWND hwnd) {
  const Window w = static_cast<Window>(hwnd);
  // An id that is not in the set (never ours, or already destroyed) is ignored without an X
  // request.
  if (impl_->windows.erase(w) == 0) return;
  XDestroyWindow(impl_->dpy, w);
  XSync(impl_->dpy, False);
}

void X11WindowSystem::nativeMoveResize(HWND hwnd, const RECT& rect) {
  // Like creation, a size below 1 is raised to 1. XFlush sends the request without waiting for the
  // server.
  XMoveResizeWindow(impl_->dpy, static_cast<Window>(hwnd), rect.left, rect.top,
                    static_cast<unsigned>(std::max(1, rect.width())),
                    static_cast<unsigned>(std::max(1, rect.height())));
  XFlush(impl_->dpy);
}

void X11WindowSystem::nativeShow(HWND hwnd, bool visible) {
  // XMapRaised maps the window and puts it at the top of the stack in one request.
  if (visible)
    XMapRaised(impl_->dpy, static_cast<Window>(hwnd));
  else
    XUnmapWindow(impl_->dpy, static_cast<Window>(hwnd));
  // Syncing makes the server handle the map before the call returns.
  XSync(impl_->dpy, False);
}

void X11WindowSystem::nativeRestack(HWND hwnd, bool toTop, bool topmost) {
  const Window w = static_cast<Window>(hwnd);
  // The topmost state is applied first, then the window moves to the top or the bottom of the
  // stack; Xlib here places it only at one of the two ends.
  impl_->setAbove(w, topmost);
  if (toTop)
    XRaiseWindow(impl_->dpy, w);
  else
    XLowerWindow(impl_->dpy, w);
  XFlush(impl_->dpy);
}

void X11WindowSystem::nativeCursor(bool visible) {
  // Stored so that nativeCreate gives later windows the same cursor.
  impl_->cursorHidden = !visible;
  for (Window w : impl_->windows) {
    if (visible)
      XUndefineCursor(impl_->dpy, w);
    else
      XDefineCursor(impl_->dpy, w, impl_->invisible);
  }
  XFlush(impl_->dpy);
}

void X11WindowSystem::nativeFocus(HWND hwnd) {
  XWindowAttributes wa{};
  const Window w = static_cast<Window>(hwnd);
  // Focus on an unmapped window is a protocol error.
  if (XGetWindowAttributes(impl_->dpy, w, &wa) && wa.map_state == IsViewable) {
    // RevertToParent moves focus to the parent if this window later becomes unviewable.
    XSetInputFocus(impl_->dpy, w, RevertToParent, CurrentTime);
    XFlush(impl_->dpy);
  }
}

void X11WindowSystem::pumpNative() {
  Display* dpy = impl_->dpy;
  // Bounded per pump so a flood of events cannot keep the main loop here.
  for (int n = 0; n < 1024 && XPending(dpy) > 0; ++n) {
    XEvent ev{};
    XNextEvent(dpy, &ev);
    // Our events come from windows made by nativeCreate, whose X ids are their HWNDs.
    const HWND hwnd = static_cast<HWND>(ev.xany.window);
    switch (ev.type) {
      case ClientMessage:
        // Only the WM_DELETE_WINDOW protocol gives a message; every other ClientMessage is
        // dropped.
        if (ev.xclient.message_type == impl_->wmProtocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == impl_->wmDelete)
          queueMessage(hwnd, WM_CLOSE, 0, 0);
        break;
      case KeyPress:
      case KeyRelease: {
        // Column 0 is the unshifted keysym, so Shift+a still yields XK_a and then 'A'. The X
        // keycode is passed on as the scan code, and keys that map to 0 are dropped.
        const int vk = virtualKeyFromKeysym(XLookupKeysym(&ev.xkey, 0));
        if (vk != 0) keyEvent(hwnd, vk, ev.type == KeyPress, ev.xkey.keycode);
        break;
      }
      case ButtonPress:
        // Button1 is left and Button3 is right; other buttons such as middle and wheel give
        // nothing. Left presses go through leftButtonPress with the server's timestamp for
        // double-click detection.
        if (ev.xbutton.button == Button1)
          leftButtonPress(hwnd, ev.xbutton.x, ev.xbutton.y, ev.xbutton.time);
        else if (ev.xbutton.button == Button3)
          queueMessage(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(ev.xbutton.x, ev.xbutton.y));
        break;
      case ButtonRelease:
        if (ev.xbutton.button == Button1)
          queueMessage(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(ev.xbutton.x, ev.xbutton.y));
        else if (ev.xbutton.button == Button3)
          queueMessage(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(ev.xbutton.x, ev.xbutton.y));
        break;
      case ConfigureNotify: {
        // Desktop coordinates, also when a window manager put a frame around it.
        int x = ev.xconfigure.x, y = ev.xconfigure.y;
        Window child = 0;
        // xconfigure's x and y are relative to the parent, which is a frame when a window manager
        // reparents the window. Translating the window's own origin to the root gives desktop
        // coordinates: a frame at (100, 50) with the window at (4, 20) inside it gives (104, 70).
        XTranslateCoordinates(dpy, ev.xconfigure.window, impl_->root, 0, 0, &x, &y, &child);
        // The right and bottom edges are the origin plus the size, e.g. x 104 with width 640 gives
        // a right edge of 744.
        noteGeometry(hwnd, {x, y, x + ev.xconfigure.width, y + ev.xconfigure.height});
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace corvane::platform::window
