// Host name, host addresses and adapters of this machine; the gateway table.
#include "network/eth/instance.h"

#include "foundation/log_capture.h"
#include "foundation/nkx/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>

using corvane::eth::Adapter;
using corvane::eth::Instance;

namespace {

bool logged(const std::vector<std::string>& lines, const std::string& part)
{
    // Matches when any captured line contains part anywhere, so the log's prefix and suffix text
    // do not matter.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(Instance, InitReadsHostAndAdapters)
{
    nkx::log::open("");
    corvane::LogCapture::clear();
    // Capturing is switched on before the Instance is built so that the log lines from init are
    // collected.
    corvane::LogCapture::setCapturing(true);
    Instance eth(nullptr, "eth-instance");
    ASSERT_TRUE(eth.init());
    EXPECT_TRUE(eth.initialised());
    // A second init on an initialised instance returns false.
    EXPECT_FALSE(eth.init()); // once only

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(eth.hostName(), host);
    // Every host address must be family 2, not loopback, and have no mask; only adapters carry
    // masks.
    for (const auto& a : eth.hostAddresses()) {
        EXPECT_EQ(a.family, 2);
        EXPECT_NE(a.address.rfind("127.", 0), 0u) << a.address;
        EXPECT_EQ(a.mask, "");
    }

    const auto adapters = eth.adapters();
    const auto lo = std::find_if(adapters.begin(), adapters.end(), [](const Adapter* a) { return a->adapterName == "lo"; });
    ASSERT_NE(lo, adapters.end());
    EXPECT_EQ((*lo)->name(), "adapter");
    EXPECT_EQ((*lo)->type, 772); // ARPHRD_LOOPBACK
    ASSERT_FALSE((*lo)->ipAddresses.empty());
    EXPECT_EQ((*lo)->ipAddresses.front().address, "127.0.0.1");
    EXPECT_EQ((*lo)->ipAddresses.front().mask, "255.0.0.0");

    const auto lines = corvane::LogCapture::lines();
    corvane::LogCapture::setCapturing(false);
    // The expected hostname line includes the class name text followed by the bracketed name.
    EXPECT_TRUE(logged(lines, std::string("class corvane::eth::Instance hostname=[") + host + "]"));
    EXPECT_TRUE(logged(lines, "IP=127.0.0.1 (mask=255.0.0.0)"));
    EXPECT_TRUE(logged(lines, "[lo] (lo)"));
    eth.destroy();
    EXPECT_FALSE(eth.initialised());
    eth.destroy(); // harmless
}

TEST(Instance, HardwareAddressText)
{
    Adapter a(nullptr, "adapter");
    // Each byte becomes two upper-case hex digits joined by '-', for any length. No bytes give an
    // empty string.
    EXPECT_EQ(a.hwAddrText(), "");
    a.hwAddr = {0x00, 0x1a, 0x2b};
    EXPECT_EQ(a.hwAddrText(), "00-1A-2B");
    a.hwAddr = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    EXPECT_EQ(a.hwAddrText(), "00-1A-2B-3C-4D-5E");
}

TEST(Instance, RouteTable)
{
    // A header line followed by tab-separated rows whose addresses are eight hex digits. "bad
    // line" is too short and the eth1 gateway "ZZZZ" is not hex.
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "bad\tline\n"
        "eth1\t00000000\tZZZZ\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    const auto gws = corvane::eth::parseRouteTable(table);
    // Only the two default rows with a readable gateway survive. The eth0 row with a non-zero
    // destination and zero gateway yields nothing, and neither do the broken rows.
    ASSERT_EQ(gws.size(), 2u);
    EXPECT_EQ(gws[0].iface, "eth0");
    // The hex is read in reverse byte order: 0102A8C0 holds the bytes C0 A8 02 01, which give
    // 192.168.2.1. In the same way 0100000A gives 10.0.0.1.
    EXPECT_EQ(gws[0].address, "192.168.2.1");
    EXPECT_EQ(gws[0].mask, "0.0.0.0");
    EXPECT_EQ(gws[1].iface, "wlan0");
    EXPECT_EQ(gws[1].address, "10.0.0.1");
    EXPECT_TRUE(corvane::eth::parseRouteTable("").empty());
}

} // namespace
