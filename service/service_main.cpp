/*
 * Runs the service process from start to end: serviceMain builds the Service, applies the -w waits
 * from the command line, claims the single-instance lock, opens the log, starts the service with
 * its window and tray icon, and pumps messages until the running flag is cleared. Afterwards it
 * removes the tray icon, shuts the service's threads down and signals a player that still runs.
 */
#include "service/service_main.h"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "foundation/nkx/cmd_line.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/time_text.h"
#include "foundation/nkx/win/find_process.h"
#include "foundation/nkx/win/message_box.h"
#include "foundation/nkx/win/version_string.h"
#include "foundation/obj.h"
#include "platform/folders/runtime_dir.h"
#include "platform/window/close_signals.h"
#include "platform/window/window_system.h"
#include "service/service.h"
#include "service/service_window.h"

namespace corvane {

namespace pw = platform::window;
using nkx::cmdline::ArgCursor;
using nkx::cmdline::matchOption;

namespace {

constexpr const char* kRule = "-----------------------------------------------------------------------";
constexpr const char* kQuitLine =
    "- QUIT ---------------------------------------------------------------------------------------------";
constexpr const char* kEndLine = "-------------------------[ END ]---------------------------------------";

void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void runLoop(Service& s)
{
    auto& ws = pw::windowSystem();
    // Each turn drains every queued message and then sleeps 1 ms; WM_QUIT clears running and
    // leaves the inner loop, so messages queued behind it are not dispatched.
    while (s.running.load() != 0) {
        pw::MSG msg;
        while (ws.peekMessage(msg)) {
            if (msg.message == pw::WM_QUIT) {
                logLine(kQuitLine);
                s.running.exchange(0);
                break;
            }
            ws.translateMessage(msg);
            ws.dispatchMessage(msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void parseServiceOptions(const std::vector<std::wstring>& args, const std::function<void(int ms)>& wait)
{
    ArgCursor c{args};
    while (!c.atEnd()) {
        // Each "-w" waits at once, while parsing, in the order given; a "-w" as the last argument
        // is dropped.
        if (matchOption(c, L"-w")) {
            if (c.atEnd())
                break;
            const int ms = nkx::cmdline::waitMillis(c.args[c.pos++]);
            if (wait)
                wait(ms);
            continue;
        }
        if (matchOption(c, L"-log") || matchOption(c, L"-ui"))
            continue;
        // Any other argument is skipped, one at a time.
        ++c.pos;
    }
}

bool claimSingleInstance(platform::process::InstanceLock& lock, const std::filesystem::path& runtimeDir,
                         std::string& message)
{
    // Whether a process with the service's image name exists is asked before the lock, as the
    // answer shapes the message and decides the fallback.
    const bool seen = nkx::win::findProcess(kServiceImage);
    using Result = platform::process::InstanceLock::Result;
    const Result r = runtimeDir.empty() ? Result::Failed : lock.acquire(runtimeDir / kServiceLockName);
    if (r == Result::Acquired)
        return true;
    if (r == Result::Held) {
        message = seen ? kAlreadyRunning
                       : fmt::format("{} (another process holds {})", kAlreadyRunning,
                                     (runtimeDir / kServiceLockName).string());
        return false;
    }
    // The lock could not be used, or there is no runtime folder: the process check alone decides.
    if (seen) {
        message = kAlreadyRunning;
        return false;
    }
    return true;
}

std::vector<std::string> serviceLogHeader(const std::string& startText, const std::filesystem::path& work,
                                          const std::string& version)
{
    return {kRule,
            "Corvane2 Service",
            fmt::format("Start          : {}", startText),
            fmt::format("Work Path      : {}", work.string()),
            fmt::format("Version        : {}", version),
            kRule};
}

int serviceMain(int argc, char** argv)
{
    // The Service exists first: its configuration is loaded (missing files
    // written) before anything else runs.
    Service& s = service();

    // Ignoring SIGPIPE makes a write to a closed connection fail with an error rather than end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    pw::installCloseSignals();

    const std::string version = nkx::win::getVersionString("ProductVersion");
    // The waits run before the instance check, so an instance started with -w can wait out the one
    // before it.
    parseServiceOptions(nkx::cmdline::wideArgs(argc, argv), sleepMs);

    platform::process::InstanceLock lock;
    std::string refusal;
    if (!claimSingleInstance(lock, platform::folders::runtimeDir(), refusal)) {
        // A refused start shows the message and leaves with 0 before the log is opened.
        nkx::win::messageBox("Corvane2 Service", refusal);
        return 0;
    }

    nkx::log::open(s.workPath / kServiceLogName);
    for (const std::string& line : serviceLogHeader(nkx::time::localTimeText(std::time(nullptr)), s.workPath, version))
        logLine(line);

    registerServiceWindowClass();
    s.start();
    const pw::HWND hwnd = createServiceWindow(s);
    // A missing window is only logged; the loop still runs until the running flag is cleared.
    if (hwnd == 0)
        s.error("Cannot create the window {}", kServiceWindowClass);
    addServiceTrayIcon(hwnd);

    runLoop(s);

    removeServiceTrayIcon(hwnd);
    // Nothing of ours may start a player from here on.
    s.shutdown();
    s.stop_comm();
    // stop signals only the first player of this user and does not wait for it to end.
    if (PlayerControl::playerRuns())
        s.control.stop();
    logLine("");
    logLine(kEndLine);
    return 0;
}

} // namespace corvane
