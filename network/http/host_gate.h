#pragma once
// Which names a request may give for the server it talks to. A browser page
// of another site can make its own name resolve to the player (DNS
// rebinding); its requests then carry that name in Host, and in Origin. Only
// names of this machine pass:
//   - an IP literal of one of its addresses (every 127.x.y.z and ::1, the
//     address the connection came in on, the addresses of its interfaces),
//   - "localhost", the host name, the host name with ".local", its canonical
//     domain name,
//   - the names the owner adds (the comm setting "http-hosts").
// Names are compared without case and without a trailing dot; the port is
// not looked at (the player listens on several, the service on others).

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::eth::http {

class HostGate {
public:
    // Extra names, one per line (CR, blanks and empty lines ignored); read
    // on every check, so a changed setting counts at once.
    using ExtraNames = std::function<std::string()>;

    HostGate();

    void setExtraNames(ExtraNames names);

    // A Host header ("name", "name:port", "[v6]:port"). An absent (empty)
    // Host passes: scripts and HTTP/1.0 clients send none, browsers always do.
    bool allowsHost(std::string_view host, const sockaddr_in& local) const;
    // An Origin header ("scheme://name[:port]"); "null" and other opaque
    // origins do not pass.
    bool allowsOrigin(std::string_view origin, const sockaddr_in& local) const;

    // The name part of "name:port" or "[v6]:port", lower case, no trailing dot.
    static std::string hostName(std::string_view authority);

private:
    bool allowsName(const std::string& name, const sockaddr_in& local) const;
    std::vector<std::string> interfaceAddresses() const;

    std::vector<std::string> names_; // this machine's, fixed at construction
    mutable std::mutex mutex_;       // guards extra_, addresses_, addressesAt_
    ExtraNames extra_;
    mutable std::vector<std::string> addresses_;
    mutable std::chrono::steady_clock::time_point addressesAt_{};
};

} // namespace corvane::eth::http
