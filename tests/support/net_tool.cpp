/*
 * Runs external tools for tests. runTool spawns a program with pipes on all three standard
 * streams, feeds it input, and collects both outputs with poll until they close or time runs out,
 * then reaps it. ToolProcess keeps a long-running tool's stdout in a buffer that waitFor fills on
 * demand and stop drains around SIGTERM. freePort lets the kernel pick an unused port, and
 * haveTool checks that a file is executable.
 */
#include "net_tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <thread>

extern char** environ;

namespace corvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamping to 0 makes a passed deadline read as no time left and keeps poll's timeout
// non-negative.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void closeEnd(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
};

pid_t spawnWith(const std::vector<std::string>& argv, int in, int out, int err)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Without an input descriptor, the child reads /dev/null and sees end of file instead of
    // sharing the test program's stdin.
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&fa, in, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    // SIGPIPE is reset to its default in the child, so a child writing into a closed pipe dies
    // even when the test program ignores that signal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno; any failure becomes pid -1.
    if (::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Reads until end of file or an error; on a non-blocking descriptor EAGAIN ends it, and signals
// only retry.
void drain(int fd, std::string& to)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            to.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// Polls waitpid every 2 ms. Once the deadline passes, the child is killed and waited for. Returns
// the exit code, or -1 for a signal death, a wait error or a kill.
int reap(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        if (msLeft(deadline) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input, int timeoutMs)
{
    ToolResult result;
    Pipe in, out, err;
    if (argv.empty() || !in.open() || !out.open() || !err.open())
        return result;
    const pid_t pid = spawnWith(argv, in.fd[0], out.fd[1], err.fd[1]);
    // The parent closes the child's ends at once; while it held the write ends, the output pipes
    // could never report end of file. Its own ends become non-blocking, so poll alone decides when
    // the loop waits.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    if (pid < 0)
        return result;
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    ::fcntl(out.fd[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err.fd[0], F_SETFL, O_NONBLOCK);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t written = 0;
    // Closing stdin at once for empty input lets the child see end of file.
    if (input.empty())
        in.closeEnd(1);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && msLeft(deadline) > 0) {
        pollfd p[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        const int r = ::poll(p, in.fd[1] >= 0 ? 3 : 2, std::min(msLeft(deadline), 100));
        if (r < 0 && errno != EINTR)
            break;
        if (in.fd[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // A hard write error, such as the child having closed its stdin, counts as fully
            // written, so stdin is closed and no longer polled.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                written = input.size();
            if (written >= input.size())
                in.closeEnd(1);
        }
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::string& to = i == 0 ? result.out : result.err;
            char buf[65536];
            // A zero read or a hard error marks that stream closed; EAGAIN only means nothing has
            // arrived yet.
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n > 0)
                to.append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                (i == 0 ? outOpen : errOpen) = false;
        }
        if (!outOpen && !errOpen)
            break;
    }
    // Outputs still open here mean time ran out or poll failed, so a deadline of now kills the
    // child unless it has already exited. After both close, it has one more second past the
    // deadline to exit: with 5000 ms, until 6 s.
    result.code = reap(pid, outOpen || errOpen ? Clock::now() : deadline + std::chrono::seconds(1));
    return result;
}

ToolProcess::~ToolProcess()
{
    stop();
}

// Refuses while a child is running, so one object runs one tool at a time. stdin and stderr go to
// /dev/null.
bool ToolProcess::start(const std::vector<std::string>& argv)
{
    Pipe out;
    if (argv.empty() || pid_ > 0 || !out.open())
        return false;
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawnWith(argv, -1, out.fd[1], devnull);
    ::close(devnull);
    out.closeEnd(1);
    if (pid_ < 0)
        return false;
    // The read end moves to outFd_; clearing the Pipe's copy keeps its destructor from closing it.
    outFd_ = out.fd[0];
    out.fd[0] = -1;
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    return true;
}

void ToolProcess::readAvailable(int timeoutMs)
{
    if (outFd_ < 0)
        return;
    pollfd p{outFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0)
        drain(outFd_, out_);
}

// Only text at or after offset from can satisfy the wait. Each round reads for at most 50 ms
// before the buffer is searched again.
bool ToolProcess::waitFor(std::string_view what, int timeoutMs, std::size_t from)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_.find(what, from) == std::string::npos) {
        if (msLeft(deadline) == 0)
            return false;
        readAvailable(std::min(msLeft(deadline), 50));
    }
    return true;
}

std::string ToolProcess::stop()
{
    if (pid_ > 0) {
        // Pending output is read before SIGTERM, and after reaping (SIGKILL after 2 s) the rest is
        // drained. The whole output stays in out_ and is returned again by later calls.
        readAvailable(0);
        ::kill(pid_, SIGTERM);
        reap(pid_, Clock::now() + std::chrono::seconds(2));
        pid_ = -1;
    }
    if (outFd_ >= 0) {
        drain(outFd_, out_);
        ::close(outFd_);
        outFd_ = -1;
    }
    return out_;
}

// Port 0 lets the kernel choose. The socket is closed before returning, so the port is only likely
// to stay free. Returns 0 on failure.
int freePort(const char* host, bool udp)
{
    const int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &sin.sin_addr);
    int port = 0;
    socklen_t len = sizeof sin;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0)
        port = ntohs(sin.sin_port);
    ::close(fd);
    return port;
}

bool haveTool(const char* path)
{
    return ::access(path, X_OK) == 0;
}

} // namespace corvane::test
