/*
 * Wraps a native popup window whose messages go first to a caller callback, then to its own
 * handling. create passes this object as the creation parameter; windowProc binds it to the handle
 * at WM_NCCREATE and routes every later message to onMessage. A double click toggles between mode
 * 1 (show styles, topmost, cursor hidden) and mode 2 (bottom of the order, application window,
 * cursor shown). setRect moves the window, then repeats the move one pixel taller for ten calls.
 */
#include "render/window/window.h"

#include "platform/window/popup_menu.h"
#include "platform/window/window_system.h"

namespace corvane {

namespace pw = platform::window;

namespace {

// A borderless, visible popup that does not draw over its child windows.
constexpr pw::DWORD kShowStyle = pw::WS_POPUP | pw::WS_VISIBLE | pw::WS_CLIPCHILDREN;
// Never activated on click, listed as an application window and kept above others.
constexpr pw::DWORD kShowExStyle =
    pw::WS_EX_NOACTIVATE | pw::WS_EX_APPWINDOW | pw::WS_EX_TOPMOST | pw::WS_EX_NOPARENTNOTIFY;

}  // namespace

Window::Window(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

Window::~Window() {
  if (hwnd_ == 0) return;
  auto& ws = pw::windowSystem();
  // Messages sent while the window goes away must not reach this half-destroyed object.
  ws.setUserData(hwnd_, 0);
  ws.destroyWindow(hwnd_);
}

platform::gl::SurfaceTarget Window::dc() const {
  // dc_ is only set once WM_CREATE ran; before that, or after a failed create, the target is
  // empty.
  if (!dc_ || hwnd_ == 0) return {};
  return pw::windowSystem().surfaceTarget(hwnd_);
}

bool Window::create(const std::string& title, Callback callback) {
  title_ = title;
  callback_ = std::move(callback);
  // Starts 16 by 16 at the origin; setRect gives it its real place.
  const HWND hwnd = pw::windowSystem().createWindowEx(kShowExStyle, kClassName, title_, kShowStyle, 0, 0,
                                                     16, 16, this);
  if (hwnd == 0) {
    hwnd_ = 0;  // set at WM_NCCREATE; the window is gone again
    dc_ = false;
    return false;
  }
  pw::windowSystem().bringWindowToTop(hwnd);
  return true;
}

LRESULT Window::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto& ws = pw::windowSystem();
  // Once the user data is set, every message goes to onMessage; before that, only WM_NCCREATE
  // binds the object.
  if (auto* self = reinterpret_cast<Window*>(ws.getUserData(hwnd))) return self->onMessage(hwnd, msg, wParam, lParam);
  if (msg == pw::WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const pw::CREATESTRUCT*>(lParam);
    if (cs != nullptr && cs->lpCreateParams != nullptr) {
      auto* self = static_cast<Window*>(cs->lpCreateParams);
      ws.setUserData(hwnd, reinterpret_cast<std::uintptr_t>(self));
      self->hwnd_ = hwnd;
    }
  }
  return ws.defWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT Window::onMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (callback_) {
    e_wnd_cb cb{hwnd, msg, wParam, lParam, 0};
    // A callback that returns true consumes the message, and its cb.result is the answer.
    if (callback_(cb)) return cb.result;
  }
  auto& ws = pw::windowSystem();
  switch (msg) {
    case pw::WM_CREATE:
      // -1 from WM_CREATE makes the window creation fail.
      return onCreate() ? 1 : -1;
    case pw::WM_CLOSE:
      // Closing the window ends the thread's message loop.
      ws.postQuitMessage(0);
      return 0;
    case pw::WM_COMMAND:
      // The menu command opens a popup at the cursor whose one item, "Close", sends kCloseCommand.
      if (wParam == kMenuCommand) {
        pw::POINT at;
        ws.getCursorPos(at);
        pw::PopupMenu menu;
        menu.appendItem(kCloseCommand, "Close");
        ws.trackPopupMenu(menu, pw::TPM_LEFTALIGN, at.x, at.y, hwnd);
      } else if (wParam == kCloseCommand) {
        log("Close by command ({})", title_);
        // The close command only hides the window.
        ws.showWindow(hwnd, pw::SW_HIDE);
      }
      return 1;
    case pw::WM_LBUTTONDOWN:
      ws.setFocus(hwnd);
      return ws.defWindowProc(hwnd, msg, wParam, lParam);
    case pw::WM_LBUTTONDBLCLK:
      // Any mode other than 1 becomes 1.
      setMode(mode_ == 1 ? 2 : 1);
      return ws.defWindowProc(hwnd, msg, wParam, lParam);
    default:
      return ws.defWindowProc(hwnd, msg, wParam, lParam);
  }
}

bool Window::onCreate() {
  dc_ = true;  // the class keeps one device context per window
  setMode(1);
  return true;
}

void Window::setMode(int mode) {
  // The same mode does nothing; a mode other than 1 or 2 is only recorded.
  if (mode == mode_) return;
  auto& ws = pw::windowSystem();
  if (mode == 1) {
    // Mode 1 replaces both styles whole, while mode 2 only changes bits of the current ones.
    ws.setWindowLong(hwnd_, pw::GWL_STYLE, kShowStyle);
    ws.setWindowLong(hwnd_, pw::GWL_EXSTYLE, kShowExStyle);
    ws.setWindowPos(hwnd_, pw::HWND_TOP, 0, 0, 0, 0,
                    pw::SWP_NOZORDER | pw::SWP_NOMOVE | pw::SWP_NOSIZE | pw::SWP_FRAMECHANGED | pw::SWP_NOACTIVATE);
    ws.redrawWindow(hwnd_);
    // The window is raised to topmost after the frame change is applied.
    ws.setWindowPos(hwnd_, pw::HWND_TOPMOST, 0, 0, 0, 0, pw::SWP_NOMOVE | pw::SWP_NOSIZE);
    if (ws.cursorShowing()) ws.showCursor(false);
  } else if (mode == 2) {
    ws.setWindowLong(hwnd_, pw::GWL_STYLE, ws.getWindowLong(hwnd_, pw::GWL_STYLE) | pw::WS_POPUP | pw::WS_VISIBLE);
    ws.setWindowLong(hwnd_, pw::GWL_EXSTYLE,
                     (ws.getWindowLong(hwnd_, pw::GWL_EXSTYLE) & ~pw::WS_EX_TOPMOST) | pw::WS_EX_APPWINDOW);
    ws.setWindowPos(hwnd_, pw::HWND_BOTTOM, 0, 0, 0, 0,
                    pw::SWP_NOMOVE | pw::SWP_NOSIZE | pw::SWP_FRAMECHANGED | pw::SWP_NOACTIVATE);
    ws.redrawWindow(hwnd_);
    if (!ws.cursorShowing()) ws.showCursor(true);
  }
  mode_ = mode;
}

void Window::setRect(int x, int y, int width, int height) {
  auto& ws = pw::windowSystem();
  if (x != x_ || y != y_ || width != width_ || height != height_) {
    log("changed size to {},{}  {}x{}", x, y, width, height);
    ws.moveWindow(hwnd_, x, y, width, height, false);
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    // Each change of the rectangle starts the ten turns anew.
    countdown_ = 10;
  }
  if (countdown_ > 0) {
    // Ten turns one pixel taller, then the exact rectangle again: the size is
    // applied anew after the desktop has settled the move.
    ws.moveWindow(hwnd_, x, y, width, height + 1, false);
    --countdown_;
    // The last turn sets the exact rectangle again.
    if (countdown_ == 0) ws.moveWindow(hwnd_, x_, y_, width_, height_, false);
  }
}

}  // namespace corvane
