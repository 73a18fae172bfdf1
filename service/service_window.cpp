/*
 * Builds the service's hidden window and tray icon and turns a right click on the icon into
 * actions on the Service. createServiceWindow stores the Service pointer as the window's user
 * data, and serviceWndProc reads it back on every message, so the class must be registered and the
 * window created before a tray message can reach a Service. Each right click rebuilds the menu
 * from whether the player runs at that moment, tracks it, and hands the chosen id to
 * runServiceChoice. That call opens a configured address, drives the player control, or clears the
 * running flag.
 */
#include "service/service_window.h"

#include <string>

#include "foundation/nkx/win/message_box.h"
#include "platform/tray/tray_icon.h"
#include "platform/tray/tray_menu.h"
#include "platform/ui/url_opener.h"
#include "platform/window/window_system.h"
#include "service/service.h"

namespace corvane {

namespace pw = platform::window;
using namespace service_menu;

namespace {

// Opens a configured address. An empty address shows the missing text in an error box and opens
// nothing, and a failed open is only logged through the Service.
void launch(const Service& s, const std::string& address, const char* missing)
{
    if (address.empty()) {
        nkx::win::messageBox("Error", missing);
        return;
    }
    std::string why;
    if (!platform::ui::openUrl(address, why))
        s.error("Cannot open [{}] : {}", address, why);
}

// Adding and removing both build the icon here from the same window, so a removal names the same
// icon id that was added.
platform::tray::NotifyIconData trayIcon(pw::HWND hwnd)
{
    platform::tray::NotifyIconData icon;
    icon.hwnd = hwnd;
    icon.id = kServiceTrayIconId;
    icon.flags = platform::tray::NIF_MESSAGE | platform::tray::NIF_ICON | platform::tray::NIF_TIP;
    icon.callbackMessage = kServiceTrayMessage;
    icon.icon = pw::IDI_APPLICATION;
    icon.tip = "Corvane2 Service";
    return icon;
}

} // namespace

// The last argument of appendItem follows the header's disabled column: entries that need a
// running player get !runs, and Start gets runs.
pw::PopupMenu buildServiceMenu(bool runs)
{
    pw::PopupMenu menu;
    menu.appendItem(kLaunchCorvaneUi, "Launch Corvane UI", false, !runs);
    menu.appendItem(kLaunchServiceUi, "Launch Service UI");
    menu.appendSeparator();
    menu.appendItem(kStart, "Start Corvane", false, runs);
    menu.appendItem(kRestart, "Restart Corvane", false, !runs);
    menu.appendItem(kClose, "Close Corvane", false, !runs);
    menu.appendSeparator();
    menu.appendItem(kQuit, "Quit Corvane Service");
    return menu;
}

void runServiceChoice(Service& s, pw::UINT id)
{
    switch (id) {
    case kLaunchCorvaneUi:
        launch(s, s.playerUiAddress, "No default address configured for Corvane2 UI");
        return;
    case kLaunchServiceUi:
        launch(s, s.serviceUiAddress, "No default address configured for Corvane2 Service UI");
        return;
    case kStart:
        s.control.start();
        return;
    case kRestart:
        // The restart may wait 20 s for the player: the loop stays free.
        if (nkx::win::messageBoxYesNo("Warning", "Corvane will restart\n\nContinue?"))
            s.restartInBackground();
        return;
    case kClose:
        if (nkx::win::messageBoxYesNo("Warning", "Corvane will stop\n\nContinue?"))
            s.control.stop();
        return;
    case kQuit:
        // Only the flag is cleared here, and the handler returns at once.
        if (nkx::win::messageBoxYesNo("Warning", "Corvane Service will close\n\nThis will also stop Corvane\n\nContinue?"))
            s.running.exchange(0);
        return;
    default:
        return;
    }
}

pw::LRESULT serviceWndProc(pw::HWND hwnd, pw::UINT msg, pw::WPARAM wParam, pw::LPARAM lParam)
{
    auto& ws = pw::windowSystem();
    auto* s = reinterpret_cast<Service*>(ws.getUserData(hwnd));
    // WM_CLOSE is handled before the user-data check, so it posts the quit even on a window that
    // has no Service attached.
    if (msg == pw::WM_CLOSE) {
        ws.postQuitMessage(0);
        return 0;
    }
    // Anything other than a right button press carried by the tray icon's own message goes to the
    // default procedure, and so does everything when there is no Service.
    if (s == nullptr || msg != kServiceTrayMessage || lParam != static_cast<pw::LPARAM>(pw::WM_RBUTTONDOWN))
        return ws.defWindowProc(hwnd, msg, wParam, lParam);
    const pw::PopupMenu menu = buildServiceMenu(PlayerControl::playerRuns());
    runServiceChoice(*s, platform::tray::trackTrayMenu(hwnd, menu));
    return 1;
}

bool registerServiceWindowClass()
{
    auto& ws = pw::windowSystem();
    return ws.isClassRegistered(kServiceWindowClass) || ws.registerClass(kServiceWindowClass, 0, serviceWndProc);
}

pw::HWND createServiceWindow(Service& s)
{
    auto& ws = pw::windowSystem();
    const pw::HWND hwnd = ws.createWindowEx(0, kServiceWindowClass, kServiceWindowTitle, pw::WS_POPUP, 0, 0, 1, 1, nullptr);
    // The user data is set only on a window that was created, and serviceWndProc treats a null
    // pointer as having no Service.
    if (hwnd != 0)
        ws.setUserData(hwnd, reinterpret_cast<std::uintptr_t>(&s));
    return hwnd;
}

bool addServiceTrayIcon(pw::HWND hwnd)
{
    return platform::tray::shellNotifyIcon(platform::tray::NIM_ADD, trayIcon(hwnd));
}

bool removeServiceTrayIcon(pw::HWND hwnd)
{
    return platform::tray::shellNotifyIcon(platform::tray::NIM_DELETE, trayIcon(hwnd));
}

} // namespace corvane
