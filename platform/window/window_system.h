#pragma once

// The window system of the player: top-level windows with a window
// procedure, one message queue pumped by the thread that owns the windows
// (the main thread), placement and z-order, the mouse cursor, key state and
// popup menus. Two backends: X11 (when DISPLAY names a reachable server;
// Xvfb in tests) and headless (no display; a window is a rectangle with an
// offscreen GL surface of its size). Both send the same messages:
//
//   createWindowEx      WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE (-1 fails the
//                       creation), then WM_SHOWWINDOW when WS_VISIBLE
//   X11 close button    WM_CLOSE
//   key press/release   WM_KEYDOWN / WM_KEYUP with the virtual-key code
//   left button         WM_LBUTTONDOWN, or WM_LBUTTONDBLCLK for a second press
//                       within the double-click time (class style CS_DBLCLKS)
//   SIGTERM / SIGINT    WM_CLOSE to the close target (close_signals.h)
//
// Every call but postMessage, the key-state calls and surfaceTarget belongs
// to the thread that created the windows. Window procedures run on that
// thread, inside createWindowEx, sendMessage and dispatchMessage; no lock is
// held while they run, so they may call back into the window system.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl/egl_context.h"
#include "platform/window/double_click_detector.h"
#include "platform/window/popup_menu.h"
#include "platform/window/window_messages.h"

namespace corvane::platform::window {

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

class WindowSystem {
 public:
  virtual ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  virtual const char* backendName() const = 0;  // "x11" or "headless"

  // ---- classes and windows ----
  // Registering a name again fails (false) and keeps the first class.
  bool registerClass(const std::string& name, UINT classStyle, WNDPROC proc);
  bool isClassRegistered(const std::string& name) const;
  // 0 when the class is unknown, the backend cannot make the window, or the
  // procedure refuses WM_NCCREATE (0) or WM_CREATE (-1).
  HWND createWindowEx(DWORD exStyle, const std::string& className, const std::string& title,
                      DWORD style, int x, int y, int width, int height, void* createParam);
  // Sends WM_DESTROY and WM_NCDESTROY, drops the window's queued messages.
  bool destroyWindow(HWND hwnd);
  bool isWindow(HWND hwnd) const;
  // WM_NCCREATE: 1; WM_CLOSE: destroys the window; everything else: 0.
  LRESULT defWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  std::uintptr_t getUserData(HWND hwnd) const;
  void setUserData(HWND hwnd, std::uintptr_t data);
  DWORD getWindowLong(HWND hwnd, int index) const;  // GWL_STYLE, GWL_EXSTYLE
  void setWindowLong(HWND hwnd, int index, DWORD value);
  std::string getWindowText(HWND hwnd) const;
  // Top-level windows whose text equals title, ignoring ASCII case.
  std::vector<HWND> findWindows(const std::string& title) const;

  // ---- placement ----
  bool setWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
  bool moveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
  bool showWindow(HWND hwnd, int cmd);  // previous visibility
  bool isWindowVisible(HWND hwnd) const;
  bool bringWindowToTop(HWND hwnd);
  bool setForegroundWindow(HWND hwnd);
  HWND setFocus(HWND hwnd);  // previous focus
  HWND getFocus() const;
  bool getWindowRect(HWND hwnd, RECT& out) const;  // desktop coordinates
  bool getClientRect(HWND hwnd, RECT& out) const;  // (0, 0, width, height)
  bool redrawWindow(HWND hwnd);                      // nothing to redraw: true for a window
  // The windows from the top of the z-order down (topmost windows first).
  std::vector<HWND> zOrder() const;

  // ---- cursor ----
  // The display count: the cursor shows while it is 0 or above. Answers the
  // new count.
  int showCursor(bool show);
  bool cursorShowing() const;
  bool getCursorPos(POINT& out) const;

  // ---- messages ----
  bool postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);  // any thread
  void postQuitMessage(int exitCode);
  // Turns pending native events and close signals into messages, then takes
  // the oldest queued message; false when there is none.
  bool peekMessage(MSG& out, bool remove = true);
  LRESULT dispatchMessage(const MSG& msg);
  // Key messages already carry what the window logic needs: nothing to add.
  bool translateMessage(const MSG&) { return false; }
  LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // WM_CLOSE from SIGTERM/SIGINT goes here; 0 (the default) means the first
  // created window that still exists.
  void setCloseSignalTarget(HWND hwnd);

  // ---- keys ----
  // Bit 0x8000: down; bit 0x0001: toggled (Caps Lock, Scroll Lock lights).
  short getKeyState(int vk) const;
  short getAsyncKeyState(int vk) const { return getKeyState(vk); }
  // Sets a key's state as the backend saw it (tests drive keys with it).
  void setKeyState(int vk, bool down, bool toggled);

  // ---- menus ----
  // Shows the menu and answers the chosen id (0: dismissed) with
  // TPM_RETURNCMD; without it a choice is posted to owner as WM_COMMAND and
  // the answer is non-zero when something was chosen. There is no desktop
  // menu: the chooser decides (tests script it); without one the menu is
  // dismissed. Choosing a disabled item or an id the menu lacks dismisses it.
  using MenuChooser = std::function<UINT(const PopupMenu& menu, HWND owner)>;
  UINT trackPopupMenu(const PopupMenu& menu, UINT flags, int x, int y, HWND owner);
  void setMenuChooser(MenuChooser chooser);

  // ---- GL ----
  // Where a GL context for this window draws: the X window, or headless a
  // pbuffer of the window's client size (at least 1x1). Any thread.
  virtual gl::SurfaceTarget surfaceTarget(HWND hwnd) const = 0;

 protected:
  WindowSystem();

  struct Record {
    std::string className;
    UINT classStyle = 0;
    WNDPROC proc = nullptr;
    std::string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect;  // desktop coordinates
    std::uintptr_t userData = 0;
    std::uint64_t serial = 0;  // creation order
  };

  // Backend hooks, called on the owning thread without the lock held.
  // nativeCreate makes the native window (not yet shown) and answers its id.
  virtual HWND nativeCreate(const Record& record) = 0;
  virtual void nativeDestroy(HWND hwnd) = 0;
  virtual void nativeMoveResize(HWND, const RECT&) {}
  virtual void nativeShow(HWND, bool /*visible*/) {}
  // Puts the window at the top (or bottom) of the stack, keeping it above
  // other windows (topmost) or not.
  virtual void nativeRestack(HWND, bool /*toTop*/, bool /*topmost*/) {}
  virtual void nativeCursor(bool /*visible*/) {}
  virtual void nativeFocus(HWND) {}
  virtual void pumpNative() {}

  // For backends: events seen by pumpNative.
  void queueMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    postMessage(hwnd, msg, wParam, lParam);
  }
  void leftButtonPress(HWND hwnd, int x, int y, std::uint64_t timeMs);
  void keyEvent(HWND hwnd, int vk, bool down, unsigned scanCode);
  void noteGeometry(HWND hwnd, const RECT& rect);  // the server moved or sized it
  bool record(HWND hwnd, Record& out) const;

  mutable std::mutex mutex_;  // guards the members below up to cursorCount_

 private:
  struct ClassInfo {
    UINT style = 0;
    WNDPROC proc = nullptr;
  };
  void restack(HWND hwnd, HWND insertAfter, DWORD& exStyle);
  WNDPROC procOf(HWND hwnd) const;

  std::map<std::string, ClassInfo> classes_;
  std::map<HWND, Record> windows_;
  std::vector<HWND> order_;  // top first; topmost windows come first
  std::deque<MSG> queue_;
  std::uint64_t serial_ = 0;
  HWND focus_ = 0;
  HWND closeTarget_ = 0;
  MenuChooser chooser_;
  POINT cursor_;

  std::atomic<int> cursorCount_{0};
  std::array<std::atomic<std::uint8_t>, 256> keys_{};  // bit 0x80 down, 0x01 toggled
  DoubleClickDetector clicks_;
};

// The process's window system: chosen on first use (X11 when DISPLAY is set
// and its server answers, otherwise headless) unless one was installed.
WindowSystem& windowSystem();
// Why the first use chose headless although DISPLAY is set; empty otherwise.
std::string windowSystemProblem();
// Replaces the process's window system (tests; no window of the old one
// may be in use). Null restores the choice on the next use.
void setWindowSystem(std::unique_ptr<WindowSystem> system);
// Builds the backend DISPLAY asks for; why headless was chosen goes to problem.
std::unique_ptr<WindowSystem> makeWindowSystem(std::string& problem);

}  // namespace corvane::platform::window
