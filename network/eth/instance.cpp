/*
 * Gathers the machine's host name, its host addresses and one Adapter child per network interface,
 * and logs them. init reads the host name, fills the host-address list through findHostAddresses,
 * then runs enumAdapters and sets bit 0 of state_. destroy clears that bit, so init can run again
 * afterwards. enumAdapters walks one getifaddrs list, merging its per-family entries into adapters
 * by interface name, and then adds the gateways parsed from /proc/net/route. Each getifaddrs list
 * is freed by its IfAddrs holder when the holder leaves scope.
 */
#include "network/eth/instance.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "network/eth/resolve.h"

namespace corvane::eth {

namespace {

using IfAddrs = std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)>;

// A failed getifaddrs gives a holder with a null pointer. Callers test it, or walk it as an empty
// list, and unique_ptr never runs freeifaddrs on null.
IfAddrs interfaces()
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        raw = nullptr;
    return IfAddrs(raw, &::freeifaddrs);
}

// Returns "" for a null or non-IPv4 address, or when inet_ntop fails. The memcpy reads the address
// through a properly typed sockaddr_in rather than a cast pointer.
std::string ipv4Text(const sockaddr* sa)
{
    if (!sa || sa->sa_family != AF_INET)
        return {};
    sockaddr_in sin{};
    std::memcpy(&sin, sa, sizeof sin);
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text) ? text : "";
}

// An unreadable path yields "", so parseRouteTable then finds no gateways.
std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

Instance::~Instance()
{
    destroy();
}

std::vector<std::string> Instance::findHostAddresses(const std::string& hostName)
{
    std::vector<std::string> out;
    const IfAddrs list = interfaces();
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        std::string text = ipv4Text(ifa->ifa_addr);
        // Both the IFF_LOOPBACK flag and the "127." prefix keep loopback out. An address seen on
        // two interface entries is listed once.
        if (!text.empty() && text.rfind("127.", 0) != 0 &&
            std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(std::move(text));
    }
    // Name resolution is only the fallback, used when no interface gave an address; its results
    // are deduplicated the same way.
    if (out.empty() && !hostName.empty()) {
        for (const auto& e : resolve(hostName))
            if (std::find(out.begin(), out.end(), e.address) == out.end())
                out.push_back(e.address);
    }
    return out;
}

bool Instance::init()
{
    ScopeLog scope(this, "init()");
    // A second init without destroy in between returns false and leaves every list as it was.
    if (initialised())
        return false;
    hostName_ = eth::hostName();
    log("hostname=[{}]", hostName_);
    hostAddresses_.clear();
    for (auto& address : findHostAddresses(hostName_)) {
        log("Host Address : {}", address);
        // Host addresses are stored as family 2 (AF_INET) with an empty mask.
        hostAddresses_.push_back({2, std::move(address), ""});
    }
    enumAdapters();
    // The initialised bit is set whatever enumAdapters returned.
    state_.fetch_or(1);
    return true;
}

Adapter* Instance::addAdapter(const std::string& name)
{
    return addChild<Adapter>(name);
}

bool Instance::enumAdapters()
{
    for (Adapter* a : adapters())
        takeChild(a);

    const IfAddrs list = interfaces();
    // When getifaddrs failed, the result of error is returned; the old adapters are already gone
    // at this point.
    if (!list)
        return error("No adapters");

    // getifaddrs gives one entry per interface and family: gather them by
    // interface name, in the order the names first appear.
    std::vector<Adapter*> found;
    // Example: the entries eth0/AF_PACKET, eth0/AF_INET and lo/AF_INET give two adapters. The eth0
    // adapter gets the MAC address and one IP; each adapter's Obj name is "adapter", and its
    // adapterName and description are the interface name.
    const auto adapterFor = [&](const char* ifname) {
        for (Adapter* a : found)
            if (a->adapterName == ifname)
                return a;
        Adapter* a = addAdapter("adapter");
        a->adapterName = ifname;
        a->description = ifname;
        found.push_back(a);
        return a;
    };
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name)
            continue;
        // The adapter is made before the address check, so an interface with no address still gets
        // listed.
        Adapter* a = adapterFor(ifa->ifa_name);
        if (!ifa->ifa_addr)
            continue;
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            sockaddr_ll ll{};
            std::memcpy(&ll, ifa->ifa_addr, sizeof ll);
            a->type = ll.sll_hatype;
            // sll_halen is capped at the size of sll_addr, so the copy cannot run past the array.
            const size_t n = std::min<size_t>(ll.sll_halen, sizeof ll.sll_addr);
            a->hwAddr.assign(ll.sll_addr, ll.sll_addr + n);
        } else if (ifa->ifa_addr->sa_family == AF_INET) {
            a->ipAddresses.push_back({2, ipv4Text(ifa->ifa_addr), ipv4Text(ifa->ifa_netmask)});
        }
    }
    // A gateway line goes to each adapter with the same interface name; lines for names that were
    // not found are dropped.
    for (const auto& g : parseRouteTable(readFile("/proc/net/route")))
        for (Adapter* a : found)
            if (a->adapterName == g.iface)
                a->gateways.push_back({2, g.address, g.mask});

    int counter = 0;
    for (const Adapter* a : found) {
        // The counter prints as two digits: 00, 01 and so on.
        log("Adapter ({:02d}) {} [{}] ({})", counter++, a->hwAddrText(), a->description, a->adapterName);
        if (!a->ipAddresses.empty())
            log("        CurrentIpAddress ...... {}", a->ipAddresses.front().address);
        for (const auto& ip : a->ipAddresses)
            if (!ip.address.empty() && ip.address.front() != '0')
                log("             IP={} (mask={})", ip.address, ip.mask);
    }
    return true;
}

void Instance::destroy()
{
    ScopeLog scope(this, "destroy()");
    // Nothing to clean up for POSIX sockets: the bit is all there is.
    state_.fetch_and(~uint64_t{1});
}

} // namespace corvane::eth
