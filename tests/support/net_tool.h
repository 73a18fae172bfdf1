#pragma once
// Network test peers: free loopback ports, and Debian tools (curl, socat,
// oscsend, oscdump, python3) run as child processes with their output
// captured. Every wait is bounded.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

struct ToolResult {
    int code = -1;  // exit code; -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// Runs argv (argv[0] an absolute path) with input on its stdin, waiting at
// most timeoutMs; a tool that runs longer is killed.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = {}, int timeoutMs = 20000);

// A tool that runs beside the test (a listener such as oscdump).
class ToolProcess {
public:
    ToolProcess() = default;
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    // Reads stdout until it holds `what` or timeoutMs passed (generous: a
    // Python client may take seconds to start on a busy machine).
    // Only output from byte `from` on counts (output().size() taken before
    // an event waits for what that event prints).
    bool waitFor(std::string_view what, int timeoutMs = 30000, std::size_t from = 0);
    // Ends the tool (SIGTERM, then SIGKILL), reaps it and returns all output.
    std::string stop();
    const std::string& output() const { return out_; }

private:
    void readAvailable(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string out_;
};

// A port that nothing listens on at this moment, for TCP or UDP on host.
int freePort(const char* host = "127.0.0.1", bool udp = false);

// Whether the program exists (tests that need a peer skip without it).
bool haveTool(const char* path);

inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kCurl = "/usr/bin/curl";

} // namespace corvane::test
