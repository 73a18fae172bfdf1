#pragma once
// Opens the web server's listeners from the comm setting "url" and forms the
// address the browser front end is reached under.
//
// Every non-empty line "host:port" listens on localhost at its port first;
// then on the host ("*": every host address of the network instance). The
// UI address is "http://localhost:<port>" of the first such line, whether or
// not anything started on it. When nothing listens after all lines the
// server listens on localhost at the fallback port.

#include <string>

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

    // Returns the UI address. Failures are logged on logOwner.
    static std::string open(eth::http::Server& server, const eth::Instance& instance, const std::string& url,
                            const Obj* logOwner, int fallbackPort = kFallbackPort);
};

} // namespace corvane
