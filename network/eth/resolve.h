#pragma once
// Host texts to IPv4 addresses.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::eth {

struct e_addrinfo {
    std::string address;   // dotted decimal
    std::string canonName; // "" when the resolver gives none
    int family = 0;
    std::array<uint8_t, 16> addr{}; // IPv4 in the first 4 bytes, network order
};

// Every IPv4 result of the name resolution of host, in the resolver's order;
// an empty host means this machine's host name. Any failure gives an empty list.
std::vector<e_addrinfo> resolve(std::string_view host);

// This machine's host name (gethostname), "" when it cannot be read.
std::string hostName();

} // namespace corvane::eth
