#pragma once
// One network adapter of this machine, as the start-up log lists it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/obj.h"
#include "network/eth/e_addr.h"

namespace corvane::eth {

class Adapter : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::eth::Adapter", "class corvane::eth::Adapter")

    Adapter(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

    std::string adapterName;
    std::string description;
    int type = 0;                // hardware type (ARPHRD_*), 0 when unknown
    std::vector<uint8_t> hwAddr; // as many bytes as the adapter has
    std::vector<e_addr> ipAddresses;
    std::vector<e_addr> gateways;
    std::vector<e_addr> dhcpServers;

    // "00-1A-2B-3C-4D-5E" over the bytes the adapter has ("" for none).
    std::string hwAddrText() const;
};

// One default-route gateway of /proc/net/route.
struct e_gateway {
    std::string iface;
    std::string address; // dotted decimal
    std::string mask;
};

// The gateway lines (RTF_GATEWAY set) of a /proc/net/route text, in order.
// Lines that do not parse are skipped.
std::vector<e_gateway> parseRouteTable(std::string_view text);

} // namespace corvane::eth
