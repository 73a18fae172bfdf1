#pragma once

// The VNC server the service starts and stops on request: Debian's x11vnc,
// run with a fixed argument vector built from the configuration only
// (nothing of a request reaches it):
//
//   x11vnc -display <display> -rfbport <port>
//          -rfbauth <work>/config/vnc.passwd      when that file exists
//          -localhost -nopw                       when it does not
//          -forever -shared -o <work>/logs/x11vnc.log
//
// Without a password file the server listens on the loopback address only,
// so nobody on the network reaches the desktop unasked. The password file is
// made by the operator ("x11vnc -storepasswd"). The comm settings
// "vnc-display" (default: our DISPLAY, else ":0") and "vnc-port" (default
// 5900) choose the display and the port.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

class Config;

class VncServer {
public:
    static constexpr const char* kProgram = "/usr/bin/x11vnc";
    static constexpr int kDefaultPort = 5900;

    struct e_settings {
        std::filesystem::path program = kProgram;
        std::string display;
        int port = kDefaultPort;
        std::filesystem::path passwordFile;
        std::filesystem::path logFile;
    };

    // The settings of that configuration and work folder.
    static e_settings settingsFrom(const Config* config, const std::filesystem::path& work,
                                   const std::filesystem::path& program = kProgram);

    // The argument vector (program first); empty with the reason in why
    // when the display or the port is not a valid one.
    static std::vector<std::string> argv(const e_settings& settings, bool withPassword, std::string& why);

    // Whether a display name is one x11vnc may be handed: [host]:number[.screen]
    // of letters, digits, '.', '-' and '_', not beginning with '-'.
    static bool validDisplay(const std::string& display);

    enum class Outcome {
        Started,
        Missing, // no such program: nothing to do
        Refused, // a setting is not valid
        Failed,  // it could not be started
    };
    // Starts the server in the program's folder (logs folder made first).
    static Outcome start(const e_settings& settings, std::string& why);
    // Ends this user's servers of that program (SIGTERM). False when the
    // program does not exist.
    static bool stop(const e_settings& settings);
    // Whether a process of that program runs.
    static bool runs(const std::filesystem::path& program = kProgram);

    // An existence test that fails with an error counts as not existing.
    static bool exists(const std::filesystem::path& path);
};

} // namespace corvane
