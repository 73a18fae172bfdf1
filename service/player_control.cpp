/*
 * Runs the player's process on behalf of the service: each public operation takes opLock_, works
 * on a copy of the settings and then checks the process list, signals this user's player processes
 * or starts the configured program. shutdown sets quitting_ under waitLock_ and wakes a restart's
 * wait through wake_; launch and restart check that flag, so once it is set no new player is
 * started.
 */
#include "service/player_control.h"

#include <fmt/format.h>

#include "foundation/nkx/win/find_process.h"
#include "foundation/nkx/win/start_process.h"
#include "foundation/obj.h"
#include "platform/process/program_folder.h"

namespace corvane {

namespace {

namespace pp = platform::process;

// The control's lines carry no class: they are the service's own.
constexpr const Obj* kNoOwner = nullptr;

} // namespace

PlayerControl::PlayerControl()
{
    // The default program sits in our own program folder; configure replaces it together with
    // every other setting.
    settings_.program = pp::programFolder() / kPlayerName;
}

void PlayerControl::configure(e_settings settings)
{
    std::lock_guard lock(settingsLock_);
    settings_ = std::move(settings);
}

// Hands out a copy, so an operation keeps the settings it began with even when configure runs
// meanwhile.
PlayerControl::e_settings PlayerControl::settings() const
{
    std::lock_guard lock(settingsLock_);
    return settings_;
}

bool PlayerControl::playerRuns()
{
    return nkx::win::findProcess(kPlayerImage);
}

bool PlayerControl::quitting() const
{
    std::lock_guard lock(waitLock_);
    return quitting_;
}

void PlayerControl::shutdown()
{
    {
        // The flag is set under waitLock_ before the notify, so a restart between its predicate
        // check and its wait cannot miss the wake.
        std::lock_guard lock(waitLock_);
        quitting_ = true;
    }
    wake_.notify_all();
}

bool PlayerControl::launch(const std::vector<std::string>& args, const char* who)
{
    if (quitting())
        return Obj::error(kNoOwner, "{}> the service is quitting: no start", who);
    const e_settings s = settings();
    // argv[0] is the program path, followed by the arguments: start passes {program, "-w", "500"}.
    std::vector<std::string> argv{s.program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int why = 0;
    if (!nkx::win::startProcess(argv, s.workDir, &why))
        return Obj::error(kNoOwner, "{}> Cannot start {} (errno {})", who, s.program.string(), why);
    return true;
}

bool PlayerControl::terminate(const pp::ProcessEntry& player)
{
    Obj::log(kNoOwner, "pid={:X} ({})", player.pid, player.exeName);
    int why = 0;
    if (!pp::terminateProcess(player, &why))
        return Obj::error(kNoOwner, "pid={:X} ({}) - SIGTERM failed (errno {})", player.pid, player.exeName, why);
    return Obj::ok(kNoOwner, "pid={:X} ({}) - SIGTERM SENT", player.pid, player.exeName);
}

bool PlayerControl::waitForEnd()
{
    const e_settings s = settings();
    // With 20 checks 1000 ms apart there is a check, then a pause, up to the twentieth check with
    // no pause after it, so at most 19 s of waiting; restartChecks of 0 or less returns false
    // without checking.
    for (int check = 0; check < s.restartChecks; ++check) {
        if (!playerRuns())
            return true;
        if (check + 1 == s.restartChecks)
            break;
        // The lock lives for one pause only, so the process scan runs without waitLock_ and never
        // holds up shutdown.
        std::unique_lock lock(waitLock_);
        if (wake_.wait_for(lock, s.checkPause, [this] { return quitting_; }))
            return false;
    }
    return false;
}

bool PlayerControl::start()
{
    std::lock_guard op(opLock_);
    if (playerRuns()) {
        Obj::log(kNoOwner, "corvane_start()> Corvane2 already running");
        return false;
    }
    return launch({"-w", "500"}, "corvane_start()");
}

bool PlayerControl::restart()
{
    std::lock_guard op(opLock_);
    if (quitting())
        return Obj::error(kNoOwner, "corvane_restart()> the service is quitting");
    nkx::win::e_process first;
    if (!nkx::win::findProcess(kPlayerImage, &first)) {
        Obj::log(kNoOwner, "corvane_restart()> Corvane not running");
        return false;
    }
    Obj::log(kNoOwner, "corvane2 pid={:x}", first.pid);
    // A failed signal is only logged; waitForEnd alone decides whether the new player is launched.
    for (const pp::ProcessEntry& p : pp::ownProcesses(kPlayerName))
        terminate(p);
    if (!waitForEnd())
        return Obj::error(kNoOwner, "corvane_restart()> Corvane did not end: no restart");
    return launch({"-w", "1000"}, "corvane_restart()");
}

bool PlayerControl::stop()
{
    std::lock_guard op(opLock_);
    nkx::win::e_process first;
    if (!nkx::win::findProcess(kPlayerImage, &first)) {
        Obj::log(kNoOwner, "corvane_stop()> Corvane not running");
        return false;
    }
    Obj::log(kNoOwner, "corvane2 pid={:x}", first.pid);
    const std::vector<pp::ProcessEntry> own = pp::ownProcesses(kPlayerName);
    if (own.empty())
        return Obj::error(kNoOwner, "corvane_stop()> no player of this user to stop");
    return terminate(own.front());
}

bool PlayerControl::autostart(bool showMode)
{
    std::lock_guard op(opLock_);
    if (playerRuns() || !showMode)
        return false;
    return launch({}, "corvane_autostart()");
}

} // namespace corvane
