/*
 * Shows a tray icon's menu: the owner is raised and sent WM_INITMENUPOPUP, then the menu is
 * tracked at the cursor and returns the chosen id.
 */
#include "platform/tray/tray_menu.h"

#include "platform/window/window_system.h"

namespace corvane::platform::tray {

namespace pw = window;

pw::UINT trackTrayMenu(pw::HWND owner, const pw::PopupMenu& menu) {
  auto& ws = pw::windowSystem();
  ws.setForegroundWindow(owner);
  ws.sendMessage(owner, pw::WM_INITMENUPOPUP, 0, 0);
  pw::POINT at;
  ws.getCursorPos(at);
  return ws.trackPopupMenu(menu, pw::TPM_RETURNCMD | pw::TPM_NONOTIFY | pw::TPM_RIGHTBUTTON, at.x, at.y, owner);
}

}  // namespace corvane::platform::tray
