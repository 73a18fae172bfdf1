/*
 * Declares handle types, message and virtual-key numbers, style, placement and menu flags, and
 * small records, all with the names and values the window logic compares against. HWND is a plain
 * integer id, with 0 meaning no window. RECT, POINT, MSG and CREATESTRUCT carry geometry, queued
 * messages and creation parameters. MAKELPARAM and the GET_ helpers pack two signed 16-bit values
 * into an LPARAM and unpack them again.
 */
#pragma once

// The window vocabulary of the output window and the tray, with the numbers
// the window logic was written against (message ids, virtual-key codes,
// styles, placement flags), so that callbacks compare with the familiar names.

#include <cstdint>

namespace corvane::platform::window {

using HWND = std::uintptr_t;  // 0: no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using DWORD = std::uint32_t;

// ---- messages ----
inline constexpr UINT WM_NULL = 0x0000;
// During creation the window system sends WM_NCCREATE, WM_NCCALCSIZE and WM_CREATE in that order.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
// postQuitMessage posts this with hwnd 0 and the exit code in wParam; dispatchMessage delivers no
// hwnd-0 message to a procedure.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
// Only windows whose class has CS_DBLCLKS receive this instead of a second WM_LBUTTONDOWN.
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_USER = 0x0400;

// ---- virtual-key codes ----
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
// Key messages for either side's modifier carry this generic code, not VK_LSHIFT or VK_RSHIFT.
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' 0x41..0x5A.
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;  // VK_F1 + n for F(n+1), up to F24
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_SCROLL = 0x91;
// Each left/right pair sits at adjacent codes (left, left + 1); keyEvent finds the partner of a
// sided key by adding 1.
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;

// ---- window styles ----
inline constexpr DWORD WS_POPUP = 0x80000000u;
// createWindowEx clears this bit until WM_CREATE has run, and setWindowLong changes it only
// through showWindow.
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
// A z-order state: setWindowLong keeps it as it was, and only the placement calls set or clear it.
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000u;

// Class styles.
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;

// getWindowLong / setWindowLong slots.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;

// ---- placement ----
inline constexpr HWND HWND_TOP = 0;
// Clears the topmost flag and moves the window to the end of the z-order.
inline constexpr HWND HWND_BOTTOM = 1;
// All bits set; makes the window topmost and puts it at the front.
inline constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
inline constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);

// When both SWP_NOSIZE and SWP_NOMOVE are given, setWindowPos does not ask the backend to move or
// resize.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// showWindow treats every command other than SW_HIDE as a request to show.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNA = 8;

// Popup-menu flags.
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
// Makes trackPopupMenu return the chosen id instead of posting WM_COMMAND to the owner.
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// Mouse-button state in wParam of the mouse messages.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;

// ---- records ----
struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  // Can be negative when right < left; createWindowEx and setWindowPos clamp sizes to 0, so
  // rectangles they store are never inverted.
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const RECT&) const = default;
};

struct POINT {
  int x = 0;
  int y = 0;
};

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// lParam of WM_NCCREATE and WM_CREATE points at this.
struct CREATESTRUCT {
  // cs is a local of createWindowEx, and name and className point into its arguments, so none of
  // these pointers stays valid after creation returns.
  void* lpCreateParams = nullptr;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  const char* name = "";       // UTF-8 window text
  const char* className = "";
};

// Each half is cut to 16 bits; for example, MAKELPARAM(-1, 2) is 0x0002FFFF, and GET_X_LPARAM and
// GET_Y_LPARAM give back -1 and 2, while 70000 would come back as 4464.
inline constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                                                        ((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16)));
}
inline constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<std::int16_t>(l & 0xFFFF); }
inline constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }

}  // namespace corvane::platform::window

namespace corvane::platform::window {

// An icon handle; the standard application icon when none is given.
using HICON = std::uintptr_t;
inline constexpr HICON IDI_APPLICATION = 32512;

}  // namespace corvane::platform::window
