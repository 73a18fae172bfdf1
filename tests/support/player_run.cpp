/*
 * Drives a real player in a private test home. The constructor copies the built program tree,
 * makes the work folder, picks free HTTP, TCP and OSC ports and writes the comm config. It also
 * points this process's HOME, XDG_RUNTIME_DIR and, under ThreadSanitizer, TSAN_OPTIONS at that
 * home, so players started later inherit them. start spawns the copied player, get and post reach
 * it through curl, and the wait methods poll its HTTP interface or its newest log. Processes are
 * found by scanning /proc for an argv[0] equal to a program path in the copy, and the destructor
 * kills started and found players, then services.
 */
#include "support/player_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/process/spawn.h"
#include "support/hang_guard.h"
#include "support/mesa_tsan_suppressions.h"
#include "support/net_tool.h"

namespace corvane::test {

namespace fs = std::filesystem;
namespace pp = platform::process;

namespace {

// Player logs from the work folder and its logs folder, sorted by file name alone so that entries
// of the two folders interleave; a missing folder adds none.
std::vector<fs::path> logFiles(const fs::path& work)
{
    std::vector<fs::path> logs;
    for (const fs::path& folder : {work, work / "logs"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("corvane2_") && name.ends_with(".log"))
                logs.push_back(e.path());
        }
    }
    std::sort(logs.begin(), logs.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return logs;
}

// A /proc file, read with plain calls: a stream throws when the process
// ends while it reads. Empty when it cannot be read.
std::string readProcFile(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    // Stops once 64 KiB are held (it may pass that by one read), or at end of file, or on a read
    // error.
    for (ssize_t n; out.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// curl's -w prints a newline and the status after the body, so the body is everything before the
// last newline. Example: ok, newline, 200 gives body ok and status 200. Output without a newline
// leaves the reply default-constructed.
PlayerRun::e_reply parseCurl(const ToolResult& r)
{
    PlayerRun::e_reply reply;
    // The status code is written last, on a line of its own.
    const size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos)
        return reply;
    reply.body = r.out.substr(0, nl);
    reply.status = std::atoi(r.out.c_str() + nl + 1);
    return reply;
}

} // namespace

PlayerRun::PlayerRun(const std::string& tag, const fs::path& built) : home(tag)
{
    run = home.path() / "run";
    std::error_code ec;
    fs::copy(built, run, fs::copy_options::recursive, ec);
    work = home.path() / "Documents" / "Corvane2";
    fs::create_directories(work / "config");
    // The ports are chosen before writeComm, which writes them into the config.
    httpPort = freePort();
    tcpPort = freePort();
    oscPort = freePort("127.0.0.1", true);
    writeComm();
    // These are set in this test process, so they hold for every player and tool it starts
    // afterwards.
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("XDG_CONFIG_HOME");
    // The service's single-instance lock lives there: one per test home.
    const fs::path runtime = home.path() / "runtime";
    fs::create_directories(runtime);
    // Owner-only access, as a runtime directory requires.
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
#if defined(__SANITIZE_THREAD__)
    // The player of a ThreadSanitizer build renders with Mesa too, and
    // ends at its first report.
    const fs::path suppressions = home.path() / "mesa.tsan.supp";
    writeFileBytes(suppressions, kMesaTsanSuppressions);
    setenv("TSAN_OPTIONS",
           fmt::format("suppressions={}:halt_on_error=1:second_deadlock_stack=1", suppressions.string()).c_str(), 1);
#endif
}

PlayerRun::~PlayerRun()
{
    // Its own children plus any player running from this copy, each listed once.
    std::vector<pid_t> all = started_;
    for (pid_t p : otherPlayers({}))
        if (std::find(all.begin(), all.end(), p) == all.end())
            all.push_back(p);
    for (pid_t pid : all) {
        if (pid <= 0 || processGone(pid))
            continue;
        ::kill(pid, SIGKILL);
        // Only its own children can be reaped with waitExit; other processes are polled for up to
        // 5 seconds until they are gone.
        if (std::find(started_.begin(), started_.end(), pid) != started_.end()) {
            pp::ExitStatus st;
            pp::waitExit(pid, st);
        } else {
            waitUntil([pid] { return processGone(pid); }, std::chrono::milliseconds(5000));
        }
    }
    // Killed, not asked to quit: a quitting service stops a player, and
    // outside a PID namespace of its own that may be another test's.
    for (pid_t pid : servicePids())
        if (pid > 0 && !processGone(pid))
            ::kill(pid, SIGKILL);
}

std::vector<pid_t> PlayerRun::servicePids() const
{
    return running(run / "corvane2-service", {});
}

void PlayerRun::writeComm(const std::string& extraMembers) const
{
    // extraMembers is raw JSON text appended after a comma inside values, so it must be complete
    // members such as "x": 1.
    writeFileBytes(work / "config" / "config_comm.json",
                   fmt::format(R"({{"values": {{"url": "127.0.0.1:{}", "tcp-listen": "127.0.0.1:{}",
                               "osc-listen": "127.0.0.1:{}"{}{}}}}})",
                               httpPort, tcpPort, oscPort, extraMembers.empty() ? "" : ", ", extraMembers));
}

pid_t PlayerRun::start(const std::vector<std::string>& extra)
{
    // The absolute path into the copy becomes argv[0], which is what running() later matches.
    std::vector<std::string> argv{(run / "corvane2").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pp::SpawnOptions options;
    options.workDir = run;
    const pp::SpawnResult r = pp::spawn(argv, options);
    if (!r.ok())
        return -1;
    // Recorded so that the destructor kills and reaps it.
    started_.push_back(r.pid);
    return r.pid;
}

PlayerRun::e_reply PlayerRun::get(const std::string& target, int maxSeconds) const
{
    // runTool waits ten seconds longer than curl's own limit, so curl ends by itself and its
    // status line is still read.
    return parseCurl(runTool({kCurl, "-s", "--max-time", std::to_string(maxSeconds), "-w", "\n%{http_code}",
                              fmt::format("http://127.0.0.1:{}/{}", httpPort, target)},
                             {}, (maxSeconds + 10) * 1000));
}

PlayerRun::e_reply PlayerRun::post(const std::string& target, const std::string& body, int maxSeconds) const
{
    return parseCurl(runTool({kCurl, "-s", "--max-time", std::to_string(maxSeconds), "-w", "\n%{http_code}", "-X",
                              "POST", "-H", "Content-Type: application/json", "--data-binary", body,
                              fmt::format("http://127.0.0.1:{}/{}", httpPort, target)},
                             {}, (maxSeconds + 10) * 1000));
}

bool PlayerRun::waitServing(std::chrono::seconds limit) const
{
    // Polls the info command about every 100 ms plus the request time, until it answers 200 or
    // limit passes.
    return waitUntil(
        [&] {
            if (get("cmd?req=info").status == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        limit);
}

bool PlayerRun::waitStartedUp(std::chrono::seconds limit) const
{
    return waitUntil(
        [&] {
            // Done once the newest log shows the end of processStartup.
            if (newestLog().find("[END  ] processStartup()") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        limit);
}

std::vector<std::string> PlayerRun::cmdline(pid_t pid)
{
    const std::string raw = readProcFile(fmt::format("/proc/{}/cmdline", pid));
    std::vector<std::string> argv;
    size_t begin = 0;
    // Splits on NUL, and the trailing NUL ends the loop without adding an empty last argument.
    // Example: a NUL b NUL gives {a, b}.
    while (begin < raw.size()) {
        size_t end = raw.find('\0', begin);
        if (end == std::string::npos)
            end = raw.size();
        argv.push_back(raw.substr(begin, end - begin));
        begin = end + 1;
    }
    return argv;
}

bool PlayerRun::processGone(pid_t pid)
{
    // kill with signal 0 only checks the pid, and a failure counts as gone.
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return true;
    const std::string stat = readProcFile(fmt::format("/proc/{}/stat", pid));
    // The state letter follows the closing parenthesis and a space; the last parenthesis is used
    // because the command name may contain one. A zombie, or a stat that cannot be read, counts as
    // gone.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

std::vector<pid_t> PlayerRun::otherPlayers(const std::vector<pid_t>& known) const
{
    return running(run / "corvane2", known);
}

std::vector<pid_t> PlayerRun::running(const fs::path& program, const std::vector<pid_t>& known)
{
    const std::string self = program.string();
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* d = ::readdir(proc)) {
        // Non-numeric entries give 0 and are skipped.
        const pid_t pid = std::atoi(d->d_name);
        if (pid <= 0 || std::find(known.begin(), known.end(), pid) != known.end())
            continue;
        const std::vector<std::string> argv = cmdline(pid);
        // argv[0] must match the program path exactly, and zombies are left out.
        if (!argv.empty() && argv[0] == self && !processGone(pid))
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::string PlayerRun::newestLog() const
{
    // A starting player moves the logs of earlier runs into logs/ (with a
    // number added when a name is taken), so a log still in the work folder
    // is the newest even when one in logs/ has the same name.
    std::vector<fs::path> logs = logFiles(work);
    // Moves logs still in the work folder to the end while keeping name order within both groups.
    // Example: logs/corvane2_b.log and corvane2_a.log in the work folder give the latter.
    std::stable_partition(logs.begin(), logs.end(), [&](const fs::path& p) { return p.parent_path() != work; });
    return logs.empty() ? std::string() : readFileBytes(logs.back());
}

std::string PlayerRun::allLogs() const
{
    std::string all;
    for (const fs::path& p : logFiles(work))
        all += readFileBytes(p);
    return all;
}

bool PlayerRun::hasMarker() const
{
    std::error_code ec;
    // Looks for a file in the work folder whose name starts with corvane2_end_ok_; an unreadable
    // folder gives false.
    for (const auto& e : fs::directory_iterator(work, ec))
        if (e.path().filename().string().starts_with("corvane2_end_ok_"))
            return true;
    return false;
}

} // namespace corvane::test
