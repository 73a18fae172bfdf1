#pragma once
// One address of an address list: host addresses, adapter IP, gateway and
// DHCP server lists.

#include <string>

namespace corvane::eth {

struct e_addr {
    int family = 2; // AF_INET
    std::string address;
    std::string mask; // "" in the host-address list
};

} // namespace corvane::eth
