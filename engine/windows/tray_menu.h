#pragma once

// The tray icon's popup menu and the Engine's window callback: close
// handling of the output window and the menu on a right click on the icon.

#include "platform/window/popup_menu.h"
#include "platform/window/window_messages.h"

namespace corvane {

class Engine;
struct e_wnd_cb;

namespace tray_menu {
inline constexpr platform::window::UINT kLaunchUi = 1000;
inline constexpr platform::window::UINT kToBackground = 1001;
inline constexpr platform::window::UINT kShowMode = 1100;
inline constexpr platform::window::UINT kVideoMute = 1101;
inline constexpr platform::window::UINT kAudioMute = 1102;
inline constexpr platform::window::UINT kGuides = 1103;
inline constexpr platform::window::UINT kPlayAll = 1200;
inline constexpr platform::window::UINT kPauseAll = 1201;
inline constexpr platform::window::UINT kStopAll = 1202;
inline constexpr platform::window::UINT kRestart = 3800;
inline constexpr platform::window::UINT kClose = 4000;
}  // namespace tray_menu

// The tray icon's callback message.
inline constexpr platform::window::UINT kTrayMessage = platform::window::WM_USER + 100;

// The menu as it is now: the four switches checked from the Engine's globals.
platform::window::PopupMenu buildTrayMenu(Engine& engine);
// Runs the action of a chosen entry; 0 or an unknown id does nothing.
void runTrayChoice(Engine& engine, platform::window::UINT id, platform::window::HWND owner);

// The body of the Engine's window callback, for the Engine e.
bool onEngineWindowMessage(Engine& e, platform::window::UINT trayMessage, e_wnd_cb& cb);
// The same for the player's one Engine (engine()).
bool onEngineWindowMessage(platform::window::UINT trayMessage, e_wnd_cb& cb);

}  // namespace corvane
