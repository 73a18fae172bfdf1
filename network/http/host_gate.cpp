/*
 * Decides whether a Host header or Origin value names this machine. The constructor collects fixed
 * names: localhost, the host name, its .local form and its canonical name. allowsHost and
 * allowsOrigin reduce their input to a lower-cased host with hostName and pass it to allowsName.
 * allowsName accepts loopback and local interface addresses, the fixed names, and the lines
 * returned by the extra-names callback. Interface addresses are cached under mutex_ and re-read
 * after kAddressesFor; the callback is copied under the same mutex and called outside it.
 */
#include "network/http/host_gate.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "foundation/nkx/str.h"

namespace corvane::eth::http {

namespace {

// Interface addresses may change (a cable, DHCP); they are read again after this.
constexpr auto kAddressesFor = std::chrono::seconds(10);

std::string lowered(std::string_view s)
{
    return nkx::str::toLower(std::string(s));
}

// Lower-cased with trailing dots dropped, so "Host.LAN." and "host.lan" compare equal.
std::string plainName(std::string_view s)
{
    std::string out = lowered(s);
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

// One name per line; blanks around it and empty lines do not count.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> pieces, out;
    nkx::str::split(text, pieces, '\n');
    for (const std::string& piece : pieces) {
        const std::string name = nkx::str::trim(piece);
        if (!name.empty())
            out.push_back(plainName(name));
    }
    return out;
}

std::string textOf(const in_addr& a)
{
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

} // namespace

HostGate::HostGate()
{
    names_.push_back("localhost");
    // One byte is held back, so the zero-filled buffer stays NUL-terminated even if gethostname
    // truncates.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        const std::string host = plainName(name);
        names_.push_back(host);
        names_.push_back(host + ".local");
        addrinfo hints{};
        // AI_CANONNAME asks for the canonical name, which is added only when non-empty; a failed
        // lookup leaves the other names in place.
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        addrinfo* res = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &res) == 0 && res != nullptr) {
            if (res->ai_canonname != nullptr && res->ai_canonname[0] != '\0')
                names_.push_back(plainName(res->ai_canonname));
            ::freeaddrinfo(res);
        }
    }
}

void HostGate::setExtraNames(ExtraNames names)
{
    std::lock_guard lock(mutex_);
    extra_ = std::move(names);
}

// "[::1]:8080" gives "::1", and "Host.lan.:80" gives "host.lan".
std::string HostGate::hostName(std::string_view authority)
{
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        return lowered(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    const size_t colon = authority.find(':');
    return plainName(authority.substr(0, colon));
}

std::vector<std::string> HostGate::interfaceAddresses() const
{
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The list is re-read when it is empty or older than kAddressesFor, so finding no addresses
    // means re-reading on every call.
    if (addresses_.empty() || now - addressesAt_ > kAddressesFor) {
        addresses_.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
                if (i->ifa_addr == nullptr)
                    continue;
                char text[INET6_ADDRSTRLEN] = {};
                if (i->ifa_addr->sa_family == AF_INET)
                    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
                else if (i->ifa_addr->sa_family == AF_INET6)
                    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
                if (text[0] != '\0')
                    addresses_.push_back(lowered(text));
            }
            ::freeifaddrs(list);
        }
        addressesAt_ = now;
    }
    return addresses_;
}

bool HostGate::allowsName(const std::string& name, const sockaddr_in& local) const
{
    if (name.empty())
        return false;
    in_addr v4{};
    in6_addr v6{};
    // Any 127.x.x.x address is loopback; an IPv4 literal also matches the address the connection
    // arrived on.
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        if ((ntohl(v4.s_addr) >> 24) == 127 || name == textOf(local.sin_addr))
            return true;
        const auto own = interfaceAddresses();
        return std::find(own.begin(), own.end(), name) != own.end();
    }
    // IPv6 text is normalised through inet_ntop before the lookup, so "FE80:0:0::1" is compared as
    // "fe80::1".
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &v6, text, sizeof text); // the one spelling of it
        const auto own = interfaceAddresses();
        return std::find(own.begin(), own.end(), lowered(text)) != own.end();
    }
    if (std::find(names_.begin(), names_.end(), name) != names_.end())
        return true;
    // The callback is copied under the lock and called after it is released, so it runs without
    // holding mutex_.
    ExtraNames extra;
    {
        std::lock_guard lock(mutex_);
        extra = extra_;
    }
    if (!extra)
        return false;
    // The callback's text is fetched and split on every check that gets this far, so a change to
    // it applies at once.
    const auto listed = lines(extra());
    return std::find(listed.begin(), listed.end(), name) != listed.end();
}

bool HostGate::allowsHost(std::string_view host, const sockaddr_in& local) const
{
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t'))
        host.remove_prefix(1);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t'))
        host.remove_suffix(1);
    // An empty or blank Host is accepted.
    if (host.empty())
        return true;
    return allowsName(hostName(host), local);
}

bool HostGate::allowsOrigin(std::string_view origin, const sockaddr_in& local) const
{
    const size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos)
        return false; // "null" and other opaque origins
    std::string_view authority = origin.substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return allowsName(hostName(authority), local);
}

} // namespace corvane::eth::http
