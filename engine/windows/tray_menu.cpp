/*
 * Builds the tray icon's popup menu from the Engine's current globals and carries out the entry
 * the user picks. onEngineWindowMessage is the Engine's window callback. On WM_CLOSE it requests
 * exit; on a right click on the tray icon it builds the menu, shows it with the cursor visible,
 * runs the choice and hides the cursor again. The four switch entries flip a boolean in the
 * globals under the render lock. The other entries call Engine actions.
 */
#include "engine/windows/tray_menu.h"

#include <mutex>
#include <string>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/win/message_box.h"
#include "platform/tray/tray_menu.h"
#include "platform/ui/url_opener.h"
#include "platform/window/window_system.h"
#include "render/window/window.h"

namespace corvane {

namespace pw = platform::window;
using namespace tray_menu;

namespace {

// Maps the four switch ids to their global keys. A null result tells runTrayChoice that the entry
// is an action, not a switch.
const char* switchKey(pw::UINT id) {
  switch (id) {
    case kShowMode: return "show-mode";
    case kVideoMute: return "video-mute";
    case kAudioMute: return "audio-mute";
    case kGuides: return "show-guides";
    default: return nullptr;
  }
}

}  // namespace

pw::PopupMenu buildTrayMenu(Engine& e) {
  // The web workers write the globals under the render lock.
  auto on = [&e](const char* key) {
    // Each check takes its own lock hold, so the four checked states may come from slightly
    // different moments.
    std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
    return nkx::jpath::getBool(e.getGlobals(), key, false);
  };
  pw::PopupMenu menu;
  menu.appendItem(kLaunchUi, "Launch Corvane UI");
  menu.appendItem(kToBackground, "Send Corvane output to background");
  menu.appendSeparator();
  menu.appendItem(kShowMode, "Toggle Show Mode", on("show-mode"));
  menu.appendItem(kVideoMute, "Video Mute", on("video-mute"));
  menu.appendItem(kAudioMute, "Audio Mute", on("audio-mute"));
  menu.appendItem(kGuides, "Screen guidelines", on("show-guides"));
  menu.appendSeparator();
  menu.appendItem(kPlayAll, "Play all compositions");
  menu.appendItem(kPauseAll, "Pause all compositions");
  menu.appendItem(kStopAll, "Stop all compositions");
  menu.appendSeparator();
  menu.appendItem(kRestart, "Restart Corvane");
  menu.appendItem(kClose, "Close Corvane");
  return menu;
}

void runTrayChoice(Engine& e, pw::UINT id, pw::HWND /*owner*/) {
  auto& ws = pw::windowSystem();
  if (const char* key = switchKey(id)) {
    // The GL thread and the web workers read the globals under the render lock.
    std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
    json& g = e.getGlobals();
    // A missing key reads as false, so the first toggle of an unset switch sets it to true.
    nkx::jpath::set(g, key, !nkx::jpath::getBool(g, key, false));
    return;
  }
  switch (id) {
    case kLaunchUi: {
      if (e.uiAddress.empty()) {
        nkx::win::messageBox("Error", "No default address configured for Corvane2 UI");
        return;
      }
      std::string why;
      if (!platform::ui::openUrl(e.uiAddress, why)) e.error("Launch Corvane UI : {}", why);
      return;
    }
    case kToBackground:
      // There is no taskbar to switch to; the output windows go down only.
      for (Window* w : e.getWindows()) {
        if (w->hwnd() == 0) continue;
        ws.setWindowPos(w->hwnd(), pw::HWND_BOTTOM, 0, 0, 0, 0,
                        pw::SWP_NOMOVE | pw::SWP_NOSIZE | pw::SWP_SHOWWINDOW | pw::SWP_NOACTIVATE);
      }
      return;
    case kPlayAll: e.playAllCompositions(); return;
    case kPauseAll: e.pauseAllCompositions(); return;
    case kStopAll: e.stopAllCompositions(); return;
    // Restart and Close differ only in the two flags passed to requestExit.
    case kRestart: e.requestExit(true, false); return;
    case kClose: e.requestExit(false, true); return;
    default: return;
  }
}

bool onEngineWindowMessage(Engine& e, pw::UINT trayMessage, e_wnd_cb& cb) {
  // Not claimed: the window's own close handling follows.
  if (cb.msg == pw::WM_CLOSE) e.requestExit(false, true);
  // The tray message carries the mouse event in lParam. Only a right-button press opens the menu;
  // any other tray event falls through unclaimed.
  if (cb.msg != trayMessage || cb.lParam != static_cast<pw::LPARAM>(pw::WM_RBUTTONDOWN)) return false;

  const pw::PopupMenu menu = buildTrayMenu(e);
  auto& ws = pw::windowSystem();
  ws.setFocus(cb.hwnd);
  // The cursor is visible only while the menu is open and the choice runs; it is hidden again
  // after runTrayChoice returns.
  ws.showCursor(true);
  const pw::UINT id = platform::tray::trackTrayMenu(cb.hwnd, menu);
  runTrayChoice(e, id, cb.hwnd);
  ws.showCursor(false);
  return true;
}

bool onEngineWindowMessage(pw::UINT trayMessage, e_wnd_cb& cb) {
  return onEngineWindowMessage(engine(), trayMessage, cb);
}

}  // namespace corvane
