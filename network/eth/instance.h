#pragma once
// The network layer's process-wide start: host name, host addresses (what
// "*" in a listen line means) and the adapter list, logged once at start-up.
// POSIX sockets need no start-up call; init keeps the log lines.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/obj.h"
#include "network/eth/adapter.h"
#include "network/eth/e_addr.h"

namespace corvane::eth {

class Instance : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::eth::Instance", "class corvane::eth::Instance")

    Instance(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
    ~Instance() override;

    // Host name, host addresses and adapters; false when already initialised.
    bool init();
    // Adapters from getifaddrs (MAC and type from AF_PACKET, gateways from
    // /proc/net/route); replaces the adapter children.
    bool enumAdapters();
    Adapter* addAdapter(const std::string& name);
    void destroy();

    bool initialised() const { return (state_.load() & 1) != 0; }
    const std::string& hostName() const { return hostName_; }
    const std::vector<e_addr>& hostAddresses() const { return hostAddresses_; }
    std::vector<Adapter*> adapters() const { return getChildrenExact<Adapter>(); }

    // The non-loopback IPv4 addresses of the interfaces that are up, in
    // interface order; when there is none, the addresses the host name
    // resolves to.
    static std::vector<std::string> findHostAddresses(const std::string& hostName);

private:
    std::atomic<uint64_t> state_{0};
    std::string hostName_;
    std::vector<e_addr> hostAddresses_;
};

} // namespace corvane::eth
