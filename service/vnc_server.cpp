/*
 * Starts and stops an external VNC server process from settings taken from the environment and the
 * configuration. settingsFrom fills e_settings, and argv checks the display and the port and lays
 * out the fixed argument vector. start ties these together: it checks that the program exists,
 * chooses password mode or loopback-only mode from whether the password file exists, makes the log
 * folder and launches the process. stop and runs find processes by the program's file name only.
 */
#include "service/vnc_server.h"

#include <cstdlib>
#include <system_error>

#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/win/start_process.h"
#include "platform/process/process_table.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Characters allowed in the host part of a display name.
bool displayChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// An empty string does not count as all digits, so ":" and ":0." are refused.
bool allDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

bool VncServer::exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

bool VncServer::validDisplay(const std::string& display)
{
    // A leading '-' is refused so that the value can never be read as an option of its own.
    if (display.empty() || display.size() > 255 || display[0] == '-')
        return false;
    // The last colon splits the host from the number. For ":0" the host is empty, which passes,
    // and the rest is "0". For "h:1.2" the rest "1.2" is checked as number 1 and screen 2.
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (!displayChar(display[i]))
            return false;
    const std::string rest = display.substr(colon + 1);
    const size_t dot = rest.find('.');
    if (dot == std::string::npos)
        return allDigits(rest);
    return allDigits(rest.substr(0, dot)) && allDigits(rest.substr(dot + 1));
}

VncServer::e_settings VncServer::settingsFrom(const Config* config, const fs::path& work, const fs::path& program)
{
    e_settings s;
    s.program = program;
    const char* env = std::getenv("DISPLAY");
    // An unset or empty DISPLAY falls back to ":0". A comm setting, when a Config with comm is
    // given, overrides either value.
    s.display = env != nullptr && *env != '\0' ? env : ":0";
    if (config != nullptr)
        if (const config::Comm* comm = config->getComm()) {
            s.display = comm->getString("vnc-display", s.display);
            // Without comm settings the port keeps the struct default.
            s.port = comm->getInt("vnc-port", kDefaultPort);
        }
    s.passwordFile = work / "config" / "vnc.passwd";
    s.logFile = work / "logs" / "x11vnc.log";
    return s;
}

std::vector<std::string> VncServer::argv(const e_settings& s, bool withPassword, std::string& why)
{
    if (!validDisplay(s.display)) {
        why = "invalid display [" + s.display + "]";
        return {};
    }
    if (s.port < 1 || s.port > 65535) {
        why = "invalid port " + std::to_string(s.port);
        return {};
    }
    std::vector<std::string> out{s.program.string(), "-display", s.display, "-rfbport", std::to_string(s.port)};
    if (withPassword) {
        out.insert(out.end(), {"-rfbauth", s.passwordFile.string()});
    } else {
        out.insert(out.end(), {"-localhost", "-nopw"});
    }
    out.insert(out.end(), {"-forever", "-shared", "-o", s.logFile.string()});
    return out;
}

VncServer::Outcome VncServer::start(const e_settings& s, std::string& why)
{
    if (!exists(s.program))
        return Outcome::Missing;
    // Password mode depends only on whether the password file exists at start time; without it
    // argv adds -localhost -nopw instead.
    const std::vector<std::string> args = argv(s, exists(s.passwordFile), why);
    if (args.empty())
        return Outcome::Refused;
    std::error_code ec;
    fs::create_directories(s.logFile.parent_path(), ec);
    int error = 0;
    // The process starts with the program's own folder as its working folder, and the launch errno
    // goes into why.
    if (!nkx::win::startProcess(args, s.program.parent_path(), &error)) {
        why = "cannot start " + s.program.string() + " (errno " + std::to_string(error) + ")";
        return Outcome::Failed;
    }
    return Outcome::Started;
}

bool VncServer::stop(const e_settings& s)
{
    if (!exists(s.program))
        return false;
    // Matching uses the program's file name, not its full path, and only processes that
    // ownProcesses returns are terminated.
    for (const auto& p : platform::process::ownProcesses(s.program.filename().string()))
        platform::process::terminateProcess(p);
    return true;
}

bool VncServer::runs(const fs::path& program)
{
    return platform::process::otherProcessRuns(program.filename().string());
}

} // namespace corvane
