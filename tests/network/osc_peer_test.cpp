// The OSC codec against liblo's tools: what oscsend sends is read back, what
// the writer builds oscdump prints.
// ctest-labels: threads
#include "network/eth/socket.h"
#include "network/osc/osc_error.h"
#include "network/osc/osc_packet.h"
#include "network/osc/osc_packet_walk.h"

#include "support/net_tool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>

using corvane::eth::Socket;
using corvane::test::runTool;

namespace {

// Fixed paths; each test skips when its tool is absent.
constexpr const char* kOscSend = "/usr/bin/oscsend";
constexpr const char* kOscDump = "/usr/bin/oscdump";

// One datagram that oscsend sends with these arguments.
std::vector<std::byte> capture(const std::vector<std::string>& args)
{
    // A UDP socket is bound on a free loopback port and a thread receives on it. The promise takes
    // only the first datagram, because the done flag keeps set_value from running twice.
    Socket udp;
    const int port = corvane::test::freePort("127.0.0.1", true);
    EXPECT_TRUE(udp.openUDP("127.0.0.1", port));
    std::promise<std::vector<std::byte>> got;
    auto future = got.get_future();
    std::thread loop([&] {
        bool done = false;
        udp.receiveLoop([&](const std::byte* d, int n, const sockaddr_in&) {
            if (!done) {
                done = true;
                got.set_value(std::vector<std::byte>(d, d + n));
            }
        });
    });
    std::vector<std::string> argv = {kOscSend, "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(runTool(argv).code, 0);
    std::vector<std::byte> out;
    // When nothing arrives within 5 s, the empty vector is returned and the caller's ASSERT
    // reports it.
    if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        out = future.get();
    // The socket is closed before the join, while the loop thread may still be receiving.
    udp.close();
    loop.join();
    return out;
}

TEST(OscPeer, ReadsWhatOscsendSends)
{
    if (!corvane::test::haveTool(kOscSend))
        GTEST_SKIP() << "liblo-tools missing";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string address;
        std::string tags;
        double asFloat;
        int asInt;
    } cases[] = {
        {"int", {"/a/b", "i", "3"}, "/a/b", "i", 3.0, 3},
        {"float", {"/a/b", "f", "12.5"}, "/a/b", "f", 12.5, 12},
        {"negative float truncates toward zero", {"/x", "f", "-2.75"}, "/x", "f", -2.75, -2},
        {"no argument", {"/go"}, "/go", "", 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto datagram = capture(c.args);
        ASSERT_FALSE(datagram.empty());
        int calls = 0;
        OSCPP::Server::walkPacket(datagram.data(), datagram.size(), [&](std::string_view address, OSCPP::Server::ArgReader& a) {
            ++calls;
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(a.tags(), c.tags);
            if (c.tags.empty()) {
                // A message with no arguments has an empty tag string, and reading an int from it
                // throws UnderrunError.
                EXPECT_THROW(a.int32(), OSCPP::UnderrunError);
                return;
            }
            // The copy is taken before any read, so the same first argument is read once as
            // float32 and once as int32. Converting to int truncates toward zero: 12.5 gives 12
            // and -2.75 gives -2.
            OSCPP::Server::ArgReader copy = a;
            EXPECT_EQ(a.float32(), static_cast<float>(c.asFloat));
            EXPECT_EQ(copy.int32(), c.asInt);
        });
        // Each datagram must hold exactly one message.
        EXPECT_EQ(calls, 1);
    }
}

TEST(OscPeer, OscdumpPrintsWhatTheWriterBuilds)
{
    if (!corvane::test::haveTool(kOscDump))
        GTEST_SKIP() << "liblo-tools missing";
    const int port = corvane::test::freePort("127.0.0.1", true);
    corvane::test::ToolProcess dump;
    // oscdump takes a port only (its URL form asks for multicast); we send to loopback.
    ASSERT_TRUE(dump.start({kOscDump, "-L", std::to_string(port)}));

    std::array<std::byte, 256> buf{};
    OSCPP::Client::Packet p(buf.data(), buf.size());
    // A bundle holding two messages; oscdump prints each message on its own line.
    p.openBundle(1)
        .openMessage("/comp/state", 2).int32(7).float32(2.5f).closeMessage()
        .openMessage("/comp/time", 1).float32(-0.25f).closeMessage()
        .closeBundle();

    Socket udp;
    ASSERT_TRUE(udp.create(SOCK_DGRAM));
    // The send goes straight to the loopback address, not through a URL, which matches how oscdump
    // was started.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // oscdump needs a moment to bind; resend until it printed (bounded).
    bool seen = false;
    // UDP datagrams sent before oscdump binds are simply lost. Each pass resends the whole packet
    // and waits 100 for the line, for at most 100 passes.
    for (int i = 0; i < 100 && !seen; ++i) {
        ASSERT_EQ(udp.sendTo(p.data(), p.size(), to), static_cast<int>(p.size()));
        seen = dump.waitFor("/comp/time f -0.250000", 100);
    }
    const std::string out = dump.stop();
    EXPECT_TRUE(seen) << out;
    // The leading space and trailing newline pin each whole line: address, tag string, and values
    // printed with six decimals.
    EXPECT_NE(out.find(" /comp/state if 7 2.500000\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" /comp/time f -0.250000\n"), std::string::npos) << out;
}

} // namespace
