/*
 * Drives one player run from command line to exit code. It parses options (sleeping at each -w),
 * makes sure the service runs, defers to or waits for an earlier player, then prepares the work
 * folder: old logs moved, a new log opened with a header, old markers removed. The Engine then
 * gets its startup arguments, is created, gets a tray icon and is looped until its running flag
 * drops. Teardown follows, then an optional relaunch of this program and a clean-exit marker.
 */
#include "engine/player/player_main.h"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/player/health_check.h"
#include "engine/player/log_housekeeping.h"
#include "engine/player/player_options.h"
#include "engine/player/restart_argv.h"
#include "engine/player/second_instance.h"
#include "engine/player/shift_esc_edge.h"
#include "engine/windows/tray_menu.h"
#include "foundation/nkx/cmd_line.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/str.h"
#include "foundation/nkx/time_text.h"
#include "foundation/nkx/win/file.h"
#include "foundation/nkx/win/find_process.h"
#include "foundation/nkx/win/message_box.h"
#include "foundation/nkx/win/start_process.h"
#include "foundation/obj.h"
#include "platform/process/program_folder.h"
#include "platform/tray/tray_icon.h"
#include "platform/ui/url_opener.h"
#include "platform/window/close_signals.h"
#include "platform/window/window_system.h"
#include "render/window/window.h"

namespace corvane::player {

namespace fs = std::filesystem;
namespace pw = platform::window;

namespace {

constexpr const char* kRule = "-----------------------------------------------------------------------";
constexpr const wchar_t* kServiceImage = L"corvane2-service.exe";
constexpr const wchar_t* kPlayerImage = L"corvane2.exe";
constexpr pw::UINT kTrayIconId = 100;

void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void openAddress(const std::string& url) {
  std::string why;
  if (!platform::ui::openUrl(url, why)) nkx::log::error("Cannot open [%s] : %s", url.c_str(), why.c_str());
}

void writeHeader(const std::string& timeText, const fs::path& current, const fs::path& work,
                 const fs::path& documents, const std::string& version) {
  logLine(kRule);
  logLine("Corvane");
  logLine(fmt::format("Start          : {}", timeText));
  logLine(fmt::format("Current Path   : {}", current.string()));
  logLine(fmt::format("Work Path      : {}", work.string()));
  logLine(fmt::format("Documents Path : {}", documents.string()));
  logLine(fmt::format("Version        : {}", version));
  logLine(kRule);
}

void runMainLoop(Engine& e) {
  auto& ws = pw::windowSystem();
  ShiftEscEdge shiftEsc;
  // One loop pass runs before running is first checked, then one more after each 1 ms sleep.
  e.loop();
  while (e.running.load() != 0) {
    const bool shift = (ws.getKeyState(pw::VK_SHIFT) & 0x8000) != 0;
    const bool esc = (ws.getKeyState(pw::VK_ESCAPE) & 0x8000) != 0;
    // Fires once per Shift+Esc press; the new value is logged only after the lock is released, so
    // the render thread waits just for the read and write.
    if (shiftEsc.update(shift, esc)) {
      bool show = false;
      {
        // The GL thread reads the globals every frame.
        std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
        json& g = e.getGlobals();
        show = !nkx::jpath::getBool(g, "show-mode", false);
        nkx::jpath::set(g, "show-mode", show);
      }
      logLine(fmt::format("KEY: show mode to ({})", show ? "true" : "false"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e.loop();
  }
}

}  // namespace

int playerMain(int argc, char** argv) {
  // The Engine exists before anything else runs (its configuration is
  // loaded while the log is still closed).
  Engine& e = engine();

  nkx::log::debugPrint("\n\n\n------------------------- ENTRY MAIN ----------------------------\n\n\n");
  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  pw::installCloseSignals();

  const fs::path work = e.workFolder;
  const fs::path documents = e.documentsFolder;
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  const std::string version = e.versionText;
  const fs::path programs = platform::process::programFolder();

  // Any -w sleeps here, before the process checks below: a restart passes -w 5000, so the new
  // player first gives the old one five seconds to go.
  const PlayerOptions options = parseOptions(nkx::cmdline::wideArgs(argc, argv), sleepMs);

  if (!nkx::win::findProcess(kServiceImage))
    nkx::win::startProcess({(programs / "corvane2-service").string()}, "./");

  // Another player is running: with -ui this one only opens the UI address the other left in
  // last.json, falling back to an empty address, and exits; otherwise it waits for the other to
  // end.
  if (nkx::win::findProcess(kPlayerImage)) {
    if (options.ui) {
      json last;
      nkx::jpath::loadFile(last, work / "last.json");
      openAddress(nkx::jpath::getString(last, "ui.url", ""));
      std::exit(0);
    }
    // A restart comes up while its old process still shuts down: wait for
    // it, and give up only when it stays.
    if (!waitForOtherPlayer([] { return nkx::win::findProcess(kPlayerImage); }, sleepMs)) {
      nkx::win::messageBox("Corvane", "Corvane is already running.");
      std::exit(0);
    }
  }

  fs::create_directories(work, ec);
  // Without a usable work folder nothing else can be written, so the run ends with -2 before any
  // log is opened.
  if (ec) {
    nkx::win::messageBox("ERROR", "Cannot access work folder");
    return -2;
  }
  fs::create_directories(work / "logs", ec);
  // The service runs by now (started above or before) and writes its log.
  std::vector<std::string> logsInUse;
  if (nkx::win::findProcess(kServiceImage)) logsInUse.push_back("corvane2-service.log");
  moveOldLogs(work, logsInUse);

  const std::string timeText = nkx::time::fileTimeTextNow();
  const fs::path logFile = logFilePath(work, timeText);
  pruneLogs(work, kLogsTotalCap, logFile);
  // A log that grows past its limit goes on in a new file; the old ones of
  // this run and of earlier runs then make room.
  nkx::log::setRotateHook([work](const fs::path&, const fs::path& opened) { pruneLogs(work, kLogsTotalCap, opened); });
  nkx::log::open(logFile, [](const char*) {});
  writeHeader(timeText, current, work, documents, version);

  // Markers are removed only once the log is open, and the next one is written only after destroy
  // and any relaunch, so a run that stops before its end leaves none.
  deleteMarkers(work);

  e.windowCallback = [](e_wnd_cb& cb) { return onEngineWindowMessage(kTrayMessage, cb); };

  // With -fresh only start-fresh is set; project path, composition and cue stay out of the startup
  // arguments.
  nkx::jpath::set(e.startupArgs, "start-fresh", options.startFresh);
  if (!options.startFresh) {
    nkx::jpath::set(e.startupArgs, "project-path", nkx::str::toUtf8(options.projectPath));
    nkx::jpath::set(e.startupArgs, "play-comp", nkx::str::toUtf8(options.playComp));
    nkx::jpath::set(e.startupArgs, "play-cue", nkx::str::toUtf8(options.playCue));
  }

  HealthCheck health;
  // Started before create() so its lines also cover start-up; it is stopped only after destroy().
  health.start();

  e.create();

  platform::tray::NotifyIconData tray;
  if (Window* root = e.getRootWindow()) tray.hwnd = root->hwnd();
  tray.id = kTrayIconId;
  tray.flags = platform::tray::NIF_MESSAGE | platform::tray::NIF_ICON | platform::tray::NIF_TIP;
  tray.callbackMessage = kTrayMessage;
  tray.icon = pw::IDI_APPLICATION;
  tray.tip = "Corvane2";
  // The icon's messages arrive as kTrayMessage, which the window callback set above passes on.
  platform::tray::shellNotifyIcon(platform::tray::NIM_ADD, tray);

  if (options.ui) openAddress(e.uiAddress);

  runMainLoop(e);

  platform::tray::shellNotifyIcon(platform::tray::NIM_DELETE, tray);
  e.destroy();
  health.stop();

  if (e.restart) {
    logLine("--------- PENDING RESTART ------------");
    // Our own programs lie beside this one; started with the run folder as
    // their current folder.
    int why = 0;
    // Relaunches corvane2 from the program folder with -w 5000 plus -fresh or the project path; a
    // failed launch is only logged and the exit goes on.
    if (!nkx::win::startProcess(restartArgv((programs / "corvane2").string(), e.restartFresh, e.restartProjectPath),
                                "./", &why))
      e.error("Restart failed (errno {})", why);
  }

  {
    nkx::win::File marker;
    marker.create(markerPath(work, nkx::time::fileTimeTextNow()).wstring());
  }

  logLine("");
  logLine("-------------------------[ END ]  ---------------------------------------");
  nkx::log::debugPrint("\n\n\n------------------------- EXIT MAIN ----------------------------\n\n\n");

  // A thread that still uses the object tree must not meet its destruction.
  if (e.threadsLeftRunning()) std::_Exit(0);
  return 0;
}

}  // namespace corvane::player
