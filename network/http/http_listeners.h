#pragma once
// Opens a web server's listeners from the comm setting "url" and forms the
// address the browser front end is reached under. The player listens on the
// ports of the setting, the service on each port plus one.
//
// Every non-empty line "host:port" listens on localhost at its port first;
// then on the host ("*": every host address of the network instance). The
// UI address is "http://localhost:<port>" of the first such line, whether or
// not anything started on it. When nothing listens after all lines the
// server listens on localhost at the fallback port.

#include <string>
#include <vector>

namespace corvane {
class Obj;
namespace eth {
class Instance;
namespace http {
class Server;
}
} // namespace eth

class HttpListeners {
public:
    static constexpr int kFallbackPort = 80;

    // One non-empty line of the setting, split at ':': the host is the first
    // part, the port the second read as a decimal number (0 when missing).
    struct e_line {
        std::string host;
        int port = 0;

        bool operator==(const e_line&) const = default;
    };
    // The lines in order (cut at LF; empty lines skipped).
    static std::vector<e_line> lines(const std::string& url);

    // Listens on every line's port plus portOffset. Returns the UI address.
    // Failures are logged on logOwner.
    static std::string open(eth::http::Server& server, const eth::Instance& instance, const std::string& url,
                            const Obj* logOwner, int fallbackPort = kFallbackPort, int portOffset = 0);
};

} // namespace corvane
