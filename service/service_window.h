#pragma once

// The service's hidden window and its tray icon. A right click on the icon
// shows the menu, built afresh each time from whether the player runs:
//
//   1000 "Launch Corvane UI"      disabled while the player does not run
//   1001 "Launch Service UI"
//   ----
//   1100 "Start Corvane"          disabled while the player runs
//   1102 "Restart Corvane"        disabled while the player does not run
//   1101 "Close Corvane"          disabled while the player does not run
//   ----
//   4000 "Quit Corvane Service"
//
// Restart, Close and Quit ask first (Yes/No). WM_CLOSE, which SIGTERM and
// SIGINT send to the window, quits the service as WM_QUIT does.

#include "platform/window/popup_menu.h"
#include "platform/window/window_messages.h"

namespace corvane {

class Service;

namespace service_menu {
inline constexpr platform::window::UINT kLaunchCorvaneUi = 1000;
inline constexpr platform::window::UINT kLaunchServiceUi = 1001;
inline constexpr platform::window::UINT kStart = 1100;
inline constexpr platform::window::UINT kClose = 1101;
inline constexpr platform::window::UINT kRestart = 1102;
inline constexpr platform::window::UINT kQuit = 4000;
} // namespace service_menu

inline constexpr platform::window::UINT kServiceTrayMessage = platform::window::WM_USER + 100;
inline constexpr platform::window::UINT kServiceTrayIconId = 100;
inline constexpr const char* kServiceWindowClass = "corvane_service::Window";
inline constexpr const char* kServiceWindowTitle = "Corvane2 Service";

platform::window::PopupMenu buildServiceMenu(bool playerRuns);
// Runs the action of a chosen entry; 0 or an unknown id does nothing.
void runServiceChoice(Service& service, platform::window::UINT id);

// The hidden window's procedure; its user data is the Service.
platform::window::LRESULT serviceWndProc(platform::window::HWND hwnd, platform::window::UINT msg,
                                         platform::window::WPARAM wParam, platform::window::LPARAM lParam);

// Registers the class (once per window system).
bool registerServiceWindowClass();
// The hidden window (popup, 1 x 1, never shown) for that Service; 0 when
// it cannot be made.
platform::window::HWND createServiceWindow(Service& service);
// The tray icon of that window: add or remove.
bool addServiceTrayIcon(platform::window::HWND hwnd);
bool removeServiceTrayIcon(platform::window::HWND hwnd);

} // namespace corvane
