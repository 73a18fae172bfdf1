/*
 * Implements the backend-independent part of the window system: a class registry, a record per
 * window, a z-order list, a message queue, focus, a cursor count and a key-state table. Most state
 * sits under mutex_, and the key table and cursor count are atomics. Backends supply native*
 * hooks, which the shared methods call after updating the records. Window procedures run with the
 * lock released, so they may call back in, for example to destroy a window. peekMessage turns
 * close signals into WM_CLOSE, and a process-wide instance is made on first use.
 */
#include "platform/window/window_system.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/window/close_signals.h"
#include "platform/window/headless_window_system.h"
#include "platform/window/x11_window_system.h"

namespace corvane::platform::window {

namespace {

// Compares byte by byte through std::tolower, so only single-byte letters fold; the unsigned char
// cast keeps bytes above 127 out of tolower's negative range.
bool sameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

WindowSystem::WindowSystem() = default;
WindowSystem::~WindowSystem() = default;

// ---- classes and windows ----

bool WindowSystem::registerClass(const std::string& name, UINT classStyle, WNDPROC proc) {
  // An empty name or a null procedure is refused.
  if (name.empty() || proc == nullptr) return false;
  std::lock_guard lock(mutex_);
  // A name that is already registered keeps its first entry, and the call returns false.
  return classes_.emplace(name, ClassInfo{classStyle, proc}).second;
}

bool WindowSystem::isClassRegistered(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return classes_.count(name) != 0;
}

HWND WindowSystem::createWindowEx(DWORD exStyle, const std::string& className, const std::string& title,
                                  DWORD style, int x, int y, int width, int height, void* createParam) {
  Record rec;
  {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(className);
    // An unknown class returns 0 before nativeCreate is ever called.
    if (it == classes_.end()) return 0;
    rec.className = className;
    rec.classStyle = it->second.style;
    rec.proc = it->second.proc;
  }
  rec.title = title;
  rec.style = style & ~WS_VISIBLE;  // shown below, after WM_CREATE
  rec.exStyle = exStyle;
  // Negative sizes are clamped to 0; for example, x = 10 with width = -5 gives left = right = 10.
  rec.rect = {x, y, x + std::max(0, width), y + std::max(0, height)};

  // Called without the lock; if the backend returns 0, creation ends before any record exists.
  const HWND hwnd = nativeCreate(rec);
  if (hwnd == 0) return 0;
  {
    std::lock_guard lock(mutex_);
    // serial_ only grows, so the smallest serial marks the oldest live window, which peekMessage
    // picks as a fallback close target.
    rec.serial = ++serial_;
    windows_[hwnd] = rec;
    order_.push_back(hwnd);
    // The reference into the stored record lets restack write the topmost bit onto the record
    // itself rather than onto the local copy.
    restack(hwnd, (exStyle & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP, windows_[hwnd].exStyle);
  }

  CREATESTRUCT cs;
  cs.lpCreateParams = createParam;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = style;
  cs.exStyle = exStyle;
  cs.name = title.c_str();
  cs.className = className.c_str();
  const LPARAM csParam = reinterpret_cast<LPARAM>(&cs);

  // A procedure that returns 0 refuses creation; defWindowProc answers 1, so procedures that
  // forward to it proceed.
  if (sendMessage(hwnd, WM_NCCREATE, 0, csParam) == 0) {
    destroyWindow(hwnd);
    return 0;
  }
  sendMessage(hwnd, WM_NCCALCSIZE, 0, 0);
  // A return of -1 from WM_CREATE destroys the window, which also sends it WM_DESTROY and
  // WM_NCDESTROY.
  if (sendMessage(hwnd, WM_CREATE, 0, csParam) == -1) {
    destroyWindow(hwnd);
    return 0;
  }
  // The procedure may have destroyed the window during creation; in that case the caller gets 0.
  if (!isWindow(hwnd)) return 0;
  // The window is shown only now, so the procedure receives WM_SHOWWINDOW after WM_CREATE.
  if (style & WS_VISIBLE) showWindow(hwnd, SW_SHOW);
  return hwnd;
}

bool WindowSystem::destroyWindow(HWND hwnd) {
  if (!isWindow(hwnd)) return false;
  // Both messages go out while the record still exists, so the procedure can still read its user
  // data and geometry.
  sendMessage(hwnd, WM_DESTROY, 0, 0);
  sendMessage(hwnd, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard lock(mutex_);
    if (windows_.erase(hwnd) == 0) return true;  // destroyed from inside WM_DESTROY
    order_.erase(std::remove(order_.begin(), order_.end(), hwnd), order_.end());
    // Messages already posted to the window are dropped from the queue.
    std::erase_if(queue_, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    if (focus_ == hwnd) focus_ = 0;
  }
  nativeDestroy(hwnd);
  return true;
}

bool WindowSystem::isWindow(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  return windows_.count(hwnd) != 0;
}

// Only WM_NCCREATE (answered 1, allowing creation) and WM_CLOSE (which destroys the window) get
// default handling; every other message returns 0.
LRESULT WindowSystem::defWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_NCCREATE:
      return 1;
    case WM_CLOSE:
      destroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

// Copies the whole record under the lock, giving the caller a consistent snapshot.
bool WindowSystem::record(HWND hwnd, Record& out) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return false;
  out = it->second;
  return true;
}

std::uintptr_t WindowSystem::getUserData(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? 0 : it->second.userData;
}

void WindowSystem::setUserData(HWND hwnd, std::uintptr_t data) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(hwnd); it != windows_.end()) it->second.userData = data;
}

// An unknown window or slot reads as 0.
DWORD WindowSystem::getWindowLong(HWND hwnd, int index) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return 0;
  if (index == GWL_STYLE) return it->second.style;
  if (index == GWL_EXSTYLE) return it->second.exStyle;
  return 0;
}

void WindowSystem::setWindowLong(HWND hwnd, int index, DWORD value) {
  bool wasVisible = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    if (index == GWL_STYLE) {
      wasVisible = (it->second.style & WS_VISIBLE) != 0;
      // The visible bit changes through showWindow below, which shows or hides.
      it->second.style = wasVisible ? (value | WS_VISIBLE) : (value & ~WS_VISIBLE);
    } else if (index == GWL_EXSTYLE) {
      // Topmost is a z-order state: it changes through setWindowPos.
      it->second.exStyle = (value & ~WS_EX_TOPMOST) | (it->second.exStyle & WS_EX_TOPMOST);
      return;
    } else {
      return;
    }
  }
  // For example, clearing WS_VISIBLE on a visible window first keeps the bit above, then
  // showWindow(SW_HIDE) clears it and sends WM_SHOWWINDOW with 0.
  const bool visible = (value & WS_VISIBLE) != 0;
  if (visible != wasVisible) showWindow(hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

std::string WindowSystem::getWindowText(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? std::string() : it->second.title;
}

// Returns every window whose title matches, in the iteration order of windows_.
std::vector<HWND> WindowSystem::findWindows(const std::string& title) const {
  std::lock_guard lock(mutex_);
  std::vector<HWND> out;
  for (const auto& [hwnd, rec] : windows_)
    if (sameTextIgnoringCase(rec.title, title)) out.push_back(hwnd);
  return out;
}

// ---- placement ----

// Under the lock. Topmost windows stay above the others.
void WindowSystem::restack(HWND hwnd, HWND insertAfter, DWORD& exStyle) {
  // The window is removed first, so reinserting it never leaves a duplicate in order_.
  order_.erase(std::remove(order_.begin(), order_.end(), hwnd), order_.end());
  if (insertAfter == HWND_TOPMOST) exStyle |= WS_EX_TOPMOST;
  // HWND_TOP leaves the topmost flag as it was.
  if (insertAfter == HWND_NOTOPMOST || insertAfter == HWND_BOTTOM) exStyle &= ~WS_EX_TOPMOST;
  if (insertAfter == HWND_BOTTOM) {
    order_.push_back(hwnd);
    return;
  }
  // Finds the first non-topmost entry; an id with no record also counts as plain.
  auto firstPlain = std::find_if(order_.begin(), order_.end(), [this](HWND h) {
    auto it = windows_.find(h);
    return it == windows_.end() || !(it->second.exStyle & WS_EX_TOPMOST);
  });
  // For example, with order [T1, P1, P2] and P2 raised by HWND_TOP, P2 is removed and then
  // inserted before P1, giving [T1, P2, P1].
  if (exStyle & WS_EX_TOPMOST)
    order_.insert(order_.begin(), hwnd);
  else
    order_.insert(firstPlain, hwnd);
}

bool WindowSystem::setWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  RECT rect;
  // Every placement request goes to the backend, also an unchanged one (the
  // desktop re-applies it); the window hears WM_MOVE/WM_SIZE only on a change.
  const bool placed = (flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
  bool moved = false, restacked = false, topmost = false, toTop = true;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return false;
    Record& rec = it->second;
    RECT next = rec.rect;
    // Moving keeps the current width and height.
    if (!(flags & SWP_NOMOVE)) next = {x, y, x + next.width(), y + next.height()};
    // The new size is measured from the left and top that may just have been moved.
    if (!(flags & SWP_NOSIZE)) next.right = next.left + std::max(0, cx), next.bottom = next.top + std::max(0, cy);
    // Any change, of position or of size, later sends both WM_MOVE and WM_SIZE.
    moved = !(next == rec.rect);
    rec.rect = next;
    rect = next;
    if (!(flags & SWP_NOZORDER)) {
      restack(hwnd, insertAfter, rec.exStyle);
      restacked = true;
      // Only HWND_BOTTOM asks the backend for the bottom; every other value raises the window.
      toTop = insertAfter != HWND_BOTTOM;
    }
    topmost = (rec.exStyle & WS_EX_TOPMOST) != 0;
  }
  // The native calls run after the lock is released and use the snapshot taken under it.
  if (placed) nativeMoveResize(hwnd, rect);
  if (restacked) nativeRestack(hwnd, toTop, topmost);
  if (flags & SWP_SHOWWINDOW) showWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) showWindow(hwnd, SW_HIDE);
  if (moved) {
    sendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
    sendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(rect.width(), rect.height()));
  }
  return true;
}

// The last argument (repaint) is ignored, and the z-order is left alone.
bool WindowSystem::moveWindow(HWND hwnd, int x, int y, int width, int height, bool) {
  return setWindowPos(hwnd, HWND_TOP, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns the previous visibility, not success; an unknown window returns false.
bool WindowSystem::showWindow(HWND hwnd, int cmd) {
  const bool visible = cmd != SW_HIDE;
  bool was = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return false;
    was = (it->second.style & WS_VISIBLE) != 0;
    if (visible)
      it->second.style |= WS_VISIBLE;
    else
      it->second.style &= ~WS_VISIBLE;
  }
  // Without a change there is no native call and no WM_SHOWWINDOW.
  if (was != visible) {
    nativeShow(hwnd, visible);
    sendMessage(hwnd, WM_SHOWWINDOW, visible ? 1 : 0, 0);
  }
  return was;
}

bool WindowSystem::isWindowVisible(HWND hwnd) const {
  return (getWindowLong(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Changes only the z-order; HWND_TOP keeps a topmost window topmost.
bool WindowSystem::bringWindowToTop(HWND hwnd) {
  return setWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool WindowSystem::setForegroundWindow(HWND hwnd) {
  if (!bringWindowToTop(hwnd)) return false;
  setFocus(hwnd);
  return true;
}

// Passing 0 clears focus; an unknown nonzero window returns 0 and changes nothing.
HWND WindowSystem::setFocus(HWND hwnd) {
  HWND previous = 0;
  {
    std::lock_guard lock(mutex_);
    if (hwnd != 0 && windows_.count(hwnd) == 0) return 0;
    previous = focus_;
    focus_ = hwnd;
  }
  // Focusing the window that already has focus sends no messages.
  if (previous == hwnd) return previous;
  // The old window hears WM_KILLFOCUS naming the new one before the new one hears WM_SETFOCUS
  // naming the old.
  if (previous != 0) sendMessage(previous, WM_KILLFOCUS, hwnd, 0);
  if (hwnd != 0) {
    nativeFocus(hwnd);
    sendMessage(hwnd, WM_SETFOCUS, previous, 0);
  }
  return previous;
}

HWND WindowSystem::getFocus() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

bool WindowSystem::getWindowRect(HWND hwnd, RECT& out) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return false;
  out = it->second.rect;
  return true;
}

bool WindowSystem::getClientRect(HWND hwnd, RECT& out) const {
  RECT r;
  if (!getWindowRect(hwnd, r)) return false;
  // For example, a window rect of {100, 50, 740, 530} gives a client rect of {0, 0, 640, 480}.
  out = {0, 0, r.width(), r.height()};  // popup windows: no frame
  return true;
}

// Nothing is kept to repaint, so the call only reports whether the window exists.
bool WindowSystem::redrawWindow(HWND hwnd) { return isWindow(hwnd); }

std::vector<HWND> WindowSystem::zOrder() const {
  std::lock_guard lock(mutex_);
  return order_;
}

// Stores a rectangle that the backend reports, without native calls or WM_MOVE or WM_SIZE.
void WindowSystem::noteGeometry(HWND hwnd, const RECT& rect) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(hwnd); it != windows_.end()) it->second.rect = rect;
}

// ---- cursor ----

int WindowSystem::showCursor(bool show) {
  // The cursor shows while the count is at least 0, and the backend hears only about crossings.
  // For example, starting at 0: hide gives -1 (hidden), hide gives -2, show gives -1 (no call),
  // and show gives 0 (shown).
  const int before = show ? cursorCount_.fetch_add(1) : cursorCount_.fetch_sub(1);
  const int after = show ? before + 1 : before - 1;
  if ((before >= 0) != (after >= 0)) nativeCursor(after >= 0);
  return after;
}

bool WindowSystem::cursorShowing() const { return cursorCount_.load() >= 0; }

// Returns where the last left-button press landed, in desktop coordinates.
bool WindowSystem::getCursorPos(POINT& out) const {
  std::lock_guard lock(mutex_);
  out = cursor_;
  return true;
}

// ---- messages ----

bool WindowSystem::postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(mutex_);
  // hwnd 0 is accepted for messages to no window; an unknown nonzero window is refused.
  if (hwnd != 0 && windows_.count(hwnd) == 0) return false;
  queue_.push_back({hwnd, msg, wParam, lParam});
  return true;
}

void WindowSystem::postQuitMessage(int exitCode) {
  std::lock_guard lock(mutex_);
  queue_.push_back({0, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
}

void WindowSystem::setCloseSignalTarget(HWND hwnd) {
  std::lock_guard lock(mutex_);
  closeTarget_ = hwnd;
}

bool WindowSystem::peekMessage(MSG& out, bool remove) {
  pumpNative();
  // Several signals since the last pump become a single WM_CLOSE.
  if (takeCloseSignal() != 0) {
    HWND target = 0;
    {
      std::lock_guard lock(mutex_);
      // A live close target wins; otherwise the window with the smallest serial gets the message,
      // and first == 0 means none has been seen yet, since serials start at 1.
      if (closeTarget_ != 0 && windows_.count(closeTarget_) != 0) {
        target = closeTarget_;
      } else {
        std::uint64_t first = 0;
        for (const auto& [hwnd, rec] : windows_)
          if (first == 0 || rec.serial < first) first = rec.serial, target = hwnd;
      }
    }
    // Posted after the lock is released, because postMessage takes it again.
    if (target != 0) postMessage(target, WM_CLOSE, 0, 0);
  }
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  out = queue_.front();
  // With remove false, the message stays at the front for the next call.
  if (remove) queue_.pop_front();
  return true;
}

WNDPROC WindowSystem::procOf(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.proc;
}

// The procedure is looked up under the lock and then called without it, so it can call back into
// the window system; an unknown window answers 0.
LRESULT WindowSystem::sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = procOf(hwnd);
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT WindowSystem::dispatchMessage(const MSG& msg) {
  // hwnd-0 messages such as WM_QUIT reach no procedure; the loop that reads them has to act on
  // them itself.
  if (msg.hwnd == 0) return 0;
  return sendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// ---- input from the backends ----

void WindowSystem::leftButtonPress(HWND hwnd, int x, int y, std::uint64_t timeMs) {
  // Presses on unknown windows are dropped.
  Record rec;
  if (!record(hwnd, rec)) return;
  UINT msg = WM_LBUTTONDOWN;
  // One detector serves all windows; it pairs a press only with the previous press on the same
  // window.
  if (rec.classStyle & CS_DBLCLKS) msg = clicks_.press(hwnd, x, y, timeMs);
  {
    std::lock_guard lock(mutex_);
    // Client coordinates plus the window's origin give the desktop cursor position.
    cursor_ = {rec.rect.left + x, rec.rect.top + y};
  }
  queueMessage(hwnd, msg, MK_LBUTTON, MAKELPARAM(x, y));
}

namespace {

// Left and right modifier keys report the generic code in their messages.
int genericKey(int vk) {
  // Returns 0 for every key that has no sided variant.
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return 0;
  }
}

// Each press that is not an auto-repeat flips the toggle bit.
void applyKey(std::atomic<std::uint8_t>& key, bool down) {
  // Bit 0x80 marks the key as down and bit 0x01 as toggled. Starting from 0x00: down gives 0x81, a
  // repeated down stays 0x81, up gives 0x01, and the next down gives 0x80.
  std::uint8_t v = key.load();
  if (down) {
    if (!(v & 0x80)) v ^= 0x01;
    v |= 0x80;
  } else {
    v &= static_cast<std::uint8_t>(~0x80);
  }
  key.store(v);
}

}  // namespace

void WindowSystem::keyEvent(HWND hwnd, int vk, bool down, unsigned scanCode) {
  // Only codes 1 to 255 are tracked; any other code is ignored, and no message is queued.
  if (vk <= 0 || vk > 255) return;
  applyKey(keys_[static_cast<size_t>(vk)], down);
  const int generic = genericKey(vk);
  if (generic != 0) {
    const int left = generic == VK_SHIFT ? VK_LSHIFT : generic == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    // The generic key is down while either side is; for example, LShift down, RShift down, then
    // LShift up still leaves Shift down.
    const bool eitherDown = (keys_[static_cast<size_t>(left)].load() & 0x80) ||
                            (keys_[static_cast<size_t>(left + 1)].load() & 0x80);
    applyKey(keys_[static_cast<size_t>(generic)], eitherDown);
  }
  // Bits 0-15 hold a repeat count of 1, bits 16-23 the scan code, and a release sets bits 30 and
  // 31; for example, scan code 0x2A pressed gives 0x002A0001.
  const LPARAM lParam = static_cast<LPARAM>(1u | ((scanCode & 0xFFu) << 16) | (down ? 0u : 0xC0000000u));
  // A sided modifier is reported under its generic code.
  queueMessage(hwnd, down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(generic ? generic : vk), lParam);
}

// ---- keys ----

short WindowSystem::getKeyState(int vk) const {
  if (vk <= 0 || vk > 255) return 0;
  const std::uint8_t v = keys_[static_cast<size_t>(vk)].load();
  // The down state maps to 0x8000, which makes the short negative, and the toggle to bit 0; for
  // example, 0x81 reads as 0x8001.
  return static_cast<short>(((v & 0x80) ? 0x8000 : 0) | (v & 0x01));
}

// Overwrites both bits directly and queues no message.
void WindowSystem::setKeyState(int vk, bool down, bool toggled) {
  if (vk <= 0 || vk > 255) return;
  keys_[static_cast<size_t>(vk)].store(static_cast<std::uint8_t>((down ? 0x80 : 0) | (toggled ? 0x01 : 0)));
}

// ---- menus ----

void WindowSystem::setMenuChooser(MenuChooser chooser) {
  std::lock_guard lock(mutex_);
  chooser_ = std::move(chooser);
}

// The position arguments are ignored; the chooser is copied under the lock and then called without
// it.
UINT WindowSystem::trackPopupMenu(const PopupMenu& menu, UINT flags, int, int, HWND owner) {
  MenuChooser chooser;
  {
    std::lock_guard lock(mutex_);
    chooser = chooser_;
  }
  UINT id = chooser ? chooser(menu, owner) : 0;
  if (id != 0 && !menu.offers(id)) id = 0;  // only what the menu offers
  // With TPM_RETURNCMD the result is the chosen id, or 0 for none.
  if (flags & TPM_RETURNCMD) return id;
  if (id != 0) postMessage(owner, WM_COMMAND, id, 0);
  // Otherwise a valid choice is posted to the owner as WM_COMMAND, and the result is 1, or 0 for
  // no choice.
  return id != 0 ? 1 : 0;
}

// ---- the process's window system ----

namespace {
std::mutex systemMutex;  // guards currentSystem and systemProblem
std::unique_ptr<WindowSystem> currentSystem;
std::string systemProblem;
}  // namespace

// Tries X11WindowSystem::open only when DISPLAY is set and non-empty, and falls back to the
// headless system; problem can then still hold the text of the failed X11 attempt.
std::unique_ptr<WindowSystem> makeWindowSystem(std::string& problem) {
  problem.clear();
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    if (auto x11 = X11WindowSystem::open(display, problem)) return x11;
  }
  return std::make_unique<HeadlessWindowSystem>();
}

// The system is created on the first call, under systemMutex; the reference refers to whichever
// instance setWindowSystem installs next.
WindowSystem& windowSystem() {
  std::lock_guard lock(systemMutex);
  if (!currentSystem) currentSystem = makeWindowSystem(systemProblem);
  return *currentSystem;
}

// A copy of the text, taken under the lock.
std::string windowSystemProblem() {
  std::lock_guard lock(systemMutex);
  return systemProblem;
}

void setWindowSystem(std::unique_ptr<WindowSystem> system) {
  std::lock_guard lock(systemMutex);
  // The previous instance is destroyed here.
  currentSystem = std::move(system);
  systemProblem.clear();
}

}  // namespace corvane::platform::window
