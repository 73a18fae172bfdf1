// Static file serving: requests per second of our web server against
// Debian's nginx serving the same files on loopback, keep-alive off on both,
// measured with ApacheBench (ab) at concurrency 1, 10 and 100 (more clients
// than our 30 workers and their queue: the rest wait in the reception).
//
//   http_static_bench [requests for the 1 KiB file, default 3000] [rounds, default 3]
//
// Each round measures ours and nginx back to back; prints one line per file
// and concurrency with the median of the rounds and the ratio ours / nginx
// (goal: at least 0.5 at every concurrency).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "network/http/server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Binding to port 0 on loopback lets the kernel pick a port, which getsockname reads back; the
// socket is closed before returning, and 0 comes back when bind or getsockname fails.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0)
        port = ntohs(sin.sin_port);
    ::close(fd);
    return port;
}

// The child's stdout goes to `out`, truncated each time, and its stderr to /dev/null; posix_spawn
// does not search PATH, so argv[0] must be a full path. Returns -1 when the spawn fails.
pid_t start(const std::vector<std::string>& argv, const fs::path& out)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Requests per second that ab reports, 0 when it failed.
double ab(int port, const std::string& file, int requests, int concurrency, const fs::path& work)
{
    // Every ab run writes to the same file in the work folder; start truncates it, so only the
    // current run's output is parsed.
    const fs::path out = work / "ab.txt";
    const pid_t pid = start({"/usr/bin/ab", "-q", "-n", std::to_string(requests), "-c", std::to_string(concurrency),
                             "http://127.0.0.1:" + std::to_string(port) + "/" + file},
                            out);
    int status = 0;
    // A spawn failure, a wait failure, a signal or a nonzero exit of ab all make the result 0.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // 20 and 16 are the lengths of the two prefixes, and atof and atoi skip the spaces after
        // them; a nonzero failed-request count read before the rate line makes the run count as 0.
        if (line.rfind("Requests per second:", 0) == 0)
            return std::atof(line.c_str() + 20);
        if (line.rfind("Failed requests:", 0) == 0 && std::atoi(line.c_str() + 16) != 0)
            return 0;
    }
    return 0;
}

// Tries to connect up to 200 times 25 ms apart, about 5 s in all, before giving up on the port.
bool waitListening(int port)
{
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // At least 10 requests for the 1 KiB file; the 1 MiB file gets a tenth of them but no fewer
    // than 100, so 3000 gives 300 and 500 gives 100.
    const int smallRequests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path work = fs::temp_directory_path() / ("corvane-http-bench-" + std::to_string(::getpid()));
    const fs::path root = work / "html";
    fs::create_directories(root);
    // Clears group and others write permission on the work folder.
    fs::permissions(work, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    // Two files of a repeated byte, 1 KiB and 1 MiB, are the only content both servers serve from
    // the same root.
    std::ofstream(root / "1k.bin", std::ios::binary) << std::string(1024, 'k');
    std::ofstream(root / "1m.bin", std::ios::binary) << std::string(1024 * 1024, 'm');

    corvane::eth::http::Server server(nullptr, "http-server");
    server.set("cor-server", root, {});
    const int ours = freePort();
    if (!server.start("127.0.0.1", ours)) {
        std::fprintf(stderr, "cannot listen on %d\n", ours);
        return 1;
    }

    // A second free port for nginx, so both servers listen on loopback at once.
    const int theirs = freePort();
    const fs::path conf = work / "nginx.conf";
    // "daemon off" keeps nginx in the spawned process, so the pid held here is the one SIGQUIT and
    // waitpid reach later; keepalive_timeout 0 turns keep-alive off as the comparison needs, and
    // every temp path, the pid file and the error log sit in the work folder.
    std::ofstream(conf) << "daemon off;\nworker_processes 1;\nerror_log " << (work / "error.log").string()
                        << ";\npid " << (work / "nginx.pid").string()
                        << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  keepalive_timeout 0;\n"
                        << "  client_body_temp_path " << (work / "tmp").string() << ";\n"
                        << "  proxy_temp_path " << (work / "tmp").string() << ";\n"
                        << "  fastcgi_temp_path " << (work / "tmp").string() << ";\n"
                        << "  uwsgi_temp_path " << (work / "tmp").string() << ";\n"
                        << "  scgi_temp_path " << (work / "tmp").string() << ";\n"
                        << "  server { listen 127.0.0.1:" << theirs << "; root " << root.string() << "; }\n}\n";
    // -p sets nginx's prefix to the work folder; its stdout goes to nginx.out.
    const pid_t nginx = start({"/usr/sbin/nginx", "-p", work.string(), "-c", conf.string()}, work / "nginx.out");
    if (nginx < 0 || !waitListening(theirs)) {
        std::fprintf(stderr, "nginx did not start (see %s)\n", (work / "error.log").c_str());
        return 1;
    }

    std::printf("%-8s %5s %12s %12s %7s\n", "file", "conc", "ours req/s", "nginx req/s", "ratio");
    // Takes the vector by value and sorts the copy; for an even count it takes the upper of the
    // two middle values, and 0 when empty.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    double worst = 1e9;
    for (const auto& [file, requests] : {std::pair<std::string, int>{"1k.bin", smallRequests},
                                         std::pair<std::string, int>{"1m.bin", std::max(100, smallRequests / 10)}}) {
        for (const int c : {1, 10, 100}) {
            std::vector<double> a, b;
            // Ours and nginx run back to back within each round, so drift on the machine touches
            // both sides of the same round.
            for (int r = 0; r < rounds; ++r) {
                a.push_back(ab(ours, file, requests, c, work));
                b.push_back(ab(theirs, file, requests, c, work));
            }
            const double ma = median(a), mb = median(b);
            // A 0 from nginx makes the ratio 0, which then becomes the worst and shows the goal
            // missed.
            const double ratio = mb > 0 ? ma / mb : 0.0;
            worst = std::min(worst, ratio);
            std::printf("%-8s %5d %12.0f %12.0f %7.2f\n", file.c_str(), c, ma, mb, ratio);
            std::fflush(stdout);
        }
    }
    // The worst ratio over both files and all three concurrencies is what the 0.5 goal is checked
    // against.
    std::printf("lowest ratio %.2f (goal >= 0.50)\n", worst);

    ::kill(nginx, SIGQUIT);
    ::waitpid(nginx, nullptr, 0);
    server.stop();
    fs::remove_all(work);
    return 0;
}
