#pragma once

// The notification-area icon without a desktop tray: the process keeps the
// icon records it was given, and a click on an icon is a message posted to
// the icon's owner window with the icon's callback message (wParam the icon
// id, lParam the mouse message), as a desktop tray would send it. Tests
// click the icon with clickTrayIcon and answer its menu through the window
// system's menu chooser.

#include <optional>
#include <string>

#include "platform/window/window_messages.h"

namespace corvane::platform::tray {

using window::HICON;
using window::HWND;
using window::LPARAM;
using window::UINT;

inline constexpr UINT NIM_ADD = 0;
inline constexpr UINT NIM_MODIFY = 1;
inline constexpr UINT NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

struct NotifyIconData {
  HWND hwnd = 0;  // owner window; may be 0 (then clicks go nowhere)
  UINT id = 0;
  UINT flags = 0;
  UINT callbackMessage = 0;
  HICON icon = 0;
  std::string tip;
};

// NIM_ADD (fails when (hwnd, id) is there already), NIM_MODIFY and
// NIM_DELETE (fail when it is not there). Any thread.
bool shellNotifyIcon(UINT action, const NotifyIconData& data);

// The icon of that id, if one was added.
std::optional<NotifyIconData> findTrayIcon(UINT id);

// Posts the icon's callback message to its owner (wParam id, lParam
// mouseMessage, WM_RBUTTONDOWN for a right click). False when there is no
// such icon or it has no owner or no callback message.
bool clickTrayIcon(UINT id, LPARAM mouseMessage);

}  // namespace corvane::platform::tray
