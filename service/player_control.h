#pragma once

// The service's hold on the player: it starts the player beside itself,
// watches it by process name, and ends it with SIGTERM, which the player
// takes as the close of its window. Start, restart, stop and the automatic
// start run one at a time (an HTTP worker, the tray's restart thread and the
// automatic start thread may ask at once), so two restarts never leave two
// players behind.
//
//   start      "corvane2 -w 500" unless a player runs
//   restart    SIGTERM to every player of this user, up to 20 checks 1 s
//              apart for it to end, then "corvane2 -w 1000"; gives up
//              (false, nothing started) when it does not end
//   stop       SIGTERM to the first player of this user; does not wait
//   autostart  "corvane2" without arguments when show mode is on and no
//              player runs
//
// A player "runs" when any process of that name does (the status and the
// checks); only processes of this user whose executable has that name are
// signalled.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process/process_table.h"

namespace corvane {

class PlayerControl {
public:
    static constexpr const wchar_t* kPlayerImage = L"corvane2.exe";
    static constexpr const char* kPlayerName = "corvane2";

    struct e_settings {
        std::filesystem::path program;           // the player's executable
        std::filesystem::path workDir = "./";    // current folder of every start
        int restartChecks = 20;                  // checks for the old player to end
        std::chrono::milliseconds checkPause{1000};
    };

    // The player beside our own program.
    PlayerControl();
    PlayerControl(const PlayerControl&) = delete;
    PlayerControl& operator=(const PlayerControl&) = delete;

    // Before the first start; the settings are read by every operation.
    void configure(e_settings settings);
    e_settings settings() const;

    bool start();
    bool restart();
    bool stop();
    // True when it started the player.
    bool autostart(bool showMode);

    // The service quits: a restart's wait ends at once (the restart fails)
    // and start, restart and the automatic start are refused from now on;
    // stop still works.
    void shutdown();

    static bool playerRuns();

private:
    bool launch(const std::vector<std::string>& args, const char* who);
    // Sends SIGTERM and logs it; false when it could not be sent.
    static bool terminate(const platform::process::ProcessEntry& player);
    bool waitForEnd();
    bool quitting() const;

    mutable std::mutex settingsLock_; // guards settings_
    e_settings settings_;
    std::mutex opLock_; // one start, restart, stop or automatic start at a time
    mutable std::mutex waitLock_; // guards quitting_
    std::condition_variable wake_;
    bool quitting_ = false;
};

} // namespace corvane
