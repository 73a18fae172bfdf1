// The OSC writer: golden bytes, padding, nesting, overflow and misuse.
#include "network/osc/osc_error.h"
#include "network/osc/osc_packet.h"
#include "network/osc/osc_packet_walk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using OSCPP::Client::Packet;

namespace {

std::vector<uint8_t> bytesOf(const Packet& p)
{
    // Copies exactly the p.size() bytes written so far, not the whole buffer.
    const auto* d = reinterpret_cast<const uint8_t*>(p.data());
    return {d, d + p.size()};
}

TEST(OscPacket, BundleWithIntMessage)
{
    std::array<std::byte, 64> buf{};
    Packet p(buf.data(), buf.size());
    p.openBundle(1).openMessage("a", 1).int32(7).closeMessage().closeBundle();
    // Layout: the 8-byte "#bundle" string with its NUL, then the 8-byte time tag, then a 4-byte
    // element size. The size 12 covers "a" padded to 4 bytes, ",i" padded to 4 and the 4-byte int.
    const std::vector<uint8_t> expected = {
        '#', 'b', 'u', 'n', 'd', 'l', 'e', 0,  0, 0, 0, 0, 0, 0, 0, 1, // header, time tag 1
        0, 0, 0, 12,                                                   // element size
        'a', 0, 0, 0, ',', 'i', 0, 0, 0, 0, 0, 7};
    EXPECT_EQ(bytesOf(p), expected);
}

TEST(OscPacket, BundleWithIntAndFloat)
{
    std::array<std::byte, 128> buf{};
    Packet p(buf.data(), buf.size());
    p.openBundle(0x0102030405060708ull).openMessage("/x/y", 2).int32(-1).float32(12.5f).closeMessage().closeBundle();
    // The time tag's bytes 1 to 8 appear in order, so it is written big-endian. The element size
    // is 20: an 8-byte address, 4 tag bytes and two 4-byte arguments.
    const std::vector<uint8_t> expected = {
        '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8,
        0, 0, 0, 20,
        '/', 'x', '/', 'y', 0, 0, 0, 0,   // address padded to 8
        ',', 'i', 'f', 0,                 // 2 tags: 4 bytes
        0xFF, 0xFF, 0xFF, 0xFF,
        0x41, 0x48, 0x00, 0x00};          // 12.5f
    EXPECT_EQ(bytesOf(p), expected);
}

TEST(OscPacket, AddressPadding)
{
    for (size_t len = 0; len <= 8; ++len) {
        SCOPED_TRACE(len);
        std::array<std::byte, 64> buf{};
        // The buffer is filled with 0xAA first, so any padding byte the writer failed to zero
        // would show up.
        buf.fill(std::byte{0xAA});
        Packet p(buf.data(), buf.size());
        p.openMessage(std::string(len, 'q'), 0).closeMessage();
        // The address plus its NUL is rounded up to a multiple of 4: length 3 gives 4, and length
        // 4 gives 8 because the NUL needs a byte of its own.
        const size_t addressSize = (len + 4) / 4 * 4;
        // With no arguments the tag string is just "," padded to 4 bytes.
        ASSERT_EQ(p.size(), addressSize + 4);
        const auto b = bytesOf(p);
        for (size_t i = 0; i < addressSize; ++i)
            EXPECT_EQ(b[i], i < len ? 'q' : 0) << i;
        EXPECT_EQ(b[addressSize], ',');
        EXPECT_EQ(b[addressSize + 1], 0);
    }
}

TEST(OscPacket, NestedBundlesReadBack)
{
    std::array<std::byte, 256> buf{};
    Packet p(buf.data(), buf.size());
    p.openBundle(5)
        .openMessage("/one", 1).int32(1).closeMessage()
        .openBundle(6)
            .openMessage("/two", 1).float32(2.5f).closeMessage()
            .openBundle(7).openMessage("/three", 1).int32(3).closeMessage().closeBundle()
        .closeBundle()
        .openMessage("/four", 1).int32(4).closeMessage()
        .closeBundle();
    std::vector<std::string> seen;
    // walkPacket visits messages depth-first in the order written, through every nesting level.
    // Reading the int arguments with float32 converts them, so int32(1) appears as 1.000000.
    OSCPP::Server::walkPacket(p.data(), p.size(), [&](std::string_view address, OSCPP::Server::ArgReader& a) {
        seen.push_back(std::string(address) + "=" + std::to_string(a.float32()));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/one=1.000000", "/two=2.500000", "/three=3.000000", "/four=4.000000"}));
}

TEST(OscPacket, Errors)
{
    using Op = std::function<void(Packet&)>;
    // Each case builds a packet over its own buffer of the given capacity. It then records the
    // error text and, for an overflow, how many bytes were missing.
    struct Case {
        const char* name;
        size_t capacity;
        Op op;
        std::string error;
        size_t missing; // OverflowError only
    } cases[] = {
        {"toplevel bundle after a message", 64, [](Packet& p) { p.openMessage("/a", 1).int32(1).closeMessage().openBundle(1); },
         "Cannot open toplevel bundle in non-empty packet", 0},
        {"closeBundle without openBundle", 64, [](Packet& p) { p.closeBundle(); }, "closeBundle() without matching openBundle()", 0},
        {"closeBundle twice", 64, [](Packet& p) { p.openBundle(1).closeBundle().closeBundle(); },
         "closeBundle() without matching openBundle()", 0},
        {"bundle header does not fit", 12, [](Packet& p) { p.openBundle(1); }, "Buffer overflow", 4},
        {"address does not fit", 8, [](Packet& p) { p.openMessage("/abcdefgh", 1); }, "Buffer overflow", 4},
        {"type tags do not fit", 8, [](Packet& p) { p.openMessage("/abc", 1); }, "Buffer overflow", 4},
        {"argument does not fit", 8, [](Packet& p) { p.openMessage("/a", 1).int32(1); }, "Buffer overflow", 4},
        {"more tags than the area holds", 64, [](Packet& p) { p.openMessage("/a", 1).int32(1).int32(2).float32(3); },
         "Buffer overflow", 1},
        {"argument without a message", 64, [](Packet& p) { p.int32(1); }, "Buffer overflow", 1},
        {"nested size slot does not fit", 16, [](Packet& p) { p.openBundle(1).openBundle(2); }, "Buffer overflow", 4},
        {"message size slot does not fit", 16, [](Packet& p) { p.openBundle(1).openMessage("/a", 0); }, "Buffer overflow", 4},
        {"unusable after an overflow", 20, [](Packet& p) {
             // The first overflow is swallowed. The small message that follows must still fail,
             // with missing reported as 0.
             try { p.openMessage("/abcdefghijklmnopq", 1); } catch (const OSCPP::OverflowError&) {}
             p.openMessage("/a", 0);
         }, "Buffer overflow", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> buf(c.capacity);
        Packet p(buf.data(), buf.size());
        std::string error;
        size_t missing = 0;
        try {
            c.op(p);
        } catch (const OSCPP::OverflowError& e) {
            error = e.what();
            missing = e.missing();
        } catch (const std::logic_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(missing, c.missing);
    }
}

} // namespace
