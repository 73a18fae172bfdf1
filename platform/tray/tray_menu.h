#pragma once

// The popup menu of a tray icon, shown the way a desktop tray needs it: the
// owner comes to the foreground and is sent WM_INITMENUPOPUP, then the menu
// is tracked at the cursor with the right button and answers the chosen id
// without posting a command.

#include "platform/window/popup_menu.h"
#include "platform/window/window_messages.h"

namespace corvane::platform::tray {

// The chosen id, 0 when the menu was dismissed. On the owner's thread.
window::UINT trackTrayMenu(window::HWND owner, const window::PopupMenu& menu);

}  // namespace corvane::platform::tray
