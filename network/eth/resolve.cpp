/*
 * Turns a host text into IPv4 addresses through getaddrinfo. An empty host falls back to this
 * machine's name from gethostname. Only AF_INET results are kept, each as dotted-decimal text plus
 * its four raw bytes. Every failure ends in an empty list instead of an error.
 */
#include "network/eth/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace corvane::eth {

std::string hostName()
{
    char name[256] = {};
    // One byte short of the buffer is passed, so the last byte stays zero for the terminator
    // written below.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    name[sizeof name - 1] = '\0'; // a truncated name need not be terminated
    return name;
}

std::vector<e_addrinfo> resolve(std::string_view host)
{
    std::string name = host.empty() ? hostName() : std::string(host);
    // A NUL inside the text would silently shorten the name looked up.
    if (name.empty() || name.find('\0') != std::string::npos)
        return {};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* raw = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0 || !raw)
        return {};
    // Owning the list frees it on every return path below, including the early continues.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(raw, &::freeaddrinfo);

    std::vector<e_addrinfo> out;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        // IPv6 results and addresses too short for a sockaddr_in are skipped, which keeps the
        // memcpy below within bounds.
        if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in sin{};
        std::memcpy(&sin, ai->ai_addr, sizeof sin);
        e_addrinfo e;
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text))
            continue;
        e.address = text;
        // A result without a canonical name gets an empty canonName.
        e.canonName = ai->ai_canonname ? ai->ai_canonname : "";
        e.family = AF_INET;
        std::memcpy(e.addr.data(), &sin.sin_addr, 4);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace corvane::eth
