/*
 * Keeps a process-wide list of tray icons under one mutex. shellNotifyIcon adds, replaces or
 * removes an entry keyed by window and id, findTrayIcon returns a copy of the first entry with an
 * id, and clickTrayIcon posts that icon's callback message to its window.
 */
#include "platform/tray/tray_icon.h"

#include <mutex>
#include <vector>

#include "platform/window/window_system.h"

namespace corvane::platform::tray {

namespace {

std::mutex iconsLock;  // guards icons()
std::vector<NotifyIconData>& icons() {
  static std::vector<NotifyIconData> list;
  return list;
}

}  // namespace

bool shellNotifyIcon(UINT action, const NotifyIconData& data) {
  std::lock_guard lock(iconsLock);
  auto& list = icons();
  auto it = list.begin();
  for (; it != list.end(); ++it)
    if (it->hwnd == data.hwnd && it->id == data.id) break;
  switch (action) {
    case NIM_ADD:
      // Adding a pair that is already listed fails, as does modifying or deleting one that is
      // missing.
      if (it != list.end()) return false;
      list.push_back(data);
      return true;
    case NIM_MODIFY:
      if (it == list.end()) return false;
      *it = data;
      return true;
    case NIM_DELETE:
      if (it == list.end()) return false;
      list.erase(it);
      return true;
    default:
      return false;
  }
}

std::optional<NotifyIconData> findTrayIcon(UINT id) {
  std::lock_guard lock(iconsLock);
  for (const auto& icon : icons())
    if (icon.id == id) return icon;
  return std::nullopt;
}

bool clickTrayIcon(UINT id, LPARAM mouseMessage) {
  // Working on a copy lets the message go out after the lock has been released.
  const auto icon = findTrayIcon(id);
  if (!icon || icon->hwnd == 0 || (icon->flags & NIF_MESSAGE) == 0 || icon->callbackMessage == 0)
    return false;
  return window::windowSystem().postMessage(icon->hwnd, icon->callbackMessage, icon->id, mouseMessage);
}

}  // namespace corvane::platform::tray
