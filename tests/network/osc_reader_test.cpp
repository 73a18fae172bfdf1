// The OSC reader and packet walk: messages, bundles, nesting and bad data.
#include "network/osc/osc_error.h"
#include "network/osc/osc_packet_walk.h"
#include "network/osc/osc_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using OSCPP::Server::ArgReader;
using OSCPP::Server::Reader;
using OSCPP::Server::walkPacket;

namespace {

using Bytes = std::vector<uint8_t>;

// Small builders for hand-made datagrams.
Bytes str(std::string s)
{
    // Each string is followed by one NUL and then padded with NULs to a multiple of 4. For
    // example, "/a/b" becomes 8 bytes, and str("") becomes four zero bytes, which is an empty tag
    // string.
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    while (b.size() % 4)
        b.push_back(0);
    return b;
}
Bytes be32(uint32_t v)
{
    // The most significant byte comes first, so 0x01020304 gives the bytes 1, 2, 3, 4 in that
    // order.
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes f32(float f)
{
    // The float's bit pattern is reinterpreted as an integer and written big-endian, the same way
    // as an int argument.
    return be32(std::bit_cast<uint32_t>(f));
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes bundleHead(uint64_t tt = 1)
{
    // The 8 bytes of "#bundle" with its NUL are followed by the 64-bit time tag as two big-endian
    // halves, for 16 bytes in all.
    return cat({Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}, be32(uint32_t(tt >> 32)), be32(uint32_t(tt))});
}
Bytes element(const Bytes& e)
{
    // Each bundle element is its byte count as a big-endian 32-bit word, followed by exactly that
    // many bytes.
    return cat({be32(uint32_t(e.size())), e});
}
Bytes nestBundles(int depth, const Bytes& inner)
{
    // A depth of 1 is one bundle around inner, and each loop pass wraps the whole result once
    // more. So nestBundles(32, …) has 32 bundle levels.
    Bytes b = cat({bundleHead(), element(inner)});
    for (int i = 1; i < depth; ++i)
        b = cat({bundleHead(), element(b)});
    return b;
}

// Every message the walk reports, written out as "address:tags".
struct Walk {
    std::vector<std::string> messages;
    std::string error; // what() of the exception that ended the walk, "" when none
};

// The datagram is followed in memory by a NUL byte, so that a read past its
// end would find a string end there instead of failing by chance.
Walk walk(const Bytes& data)
{
    Walk w;
    // Only data.size() is passed to walkPacket. The extra NUL lies outside the datagram, so any
    // case that needs it must fail as an underrun.
    Bytes padded = data;
    padded.push_back(0);
    try {
        walkPacket(padded.data(), data.size(), [&](std::string_view address, ArgReader& args) {
            // Going by the expected "/a/b:i", tags() gives the type tags without the leading ','.
            w.messages.push_back(std::string(address) + ":" + std::string(args.tags()));
        });
    } catch (const OSCPP::Error& e) {
        // Both exception kinds end up as their message text, so the cases compare texts and not
        // exception types.
        w.error = e.what();
    } catch (const std::runtime_error& e) {
        w.error = e.what();
    }
    return w;
}

// kPlay is 12 bytes: an 8-byte address and a 4-byte "," tag string, with no arguments. kInt3 is 16
// bytes.
const Bytes kPlay = cat({str("/a/b"), str(","), Bytes{}});
const Bytes kInt3 = cat({str("/a/b"), str(",i"), be32(3)});

TEST(OscPacketWalk, DatagramsAndBundles)
{
    // At 15 bytes this is shorter than a 16-byte bundle header, so it is read as a message. After
    // the address word, the next byte is 0 and not ','.
    Bytes bundle15 = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 1};
    // The second element claims 24 bytes, but only 12 follow. The first message has already been
    // delivered when the underrun is thrown.
    Bytes badSize = cat({bundleHead(), element(kInt3), be32(uint32_t(kPlay.size() + 12)), kPlay});
    // Read as signed, 0xFFFFFFF0 is -16.
    Bytes negSize = cat({bundleHead(), be32(0xFFFFFFF0u), kPlay});
    // A size of 13 covers kPlay plus one zero byte. The next size word then starts at offset 16 +
    // 4 + 13 = 33, which is not a multiple of 4.
    Bytes unaligned = cat({bundleHead(), be32(uint32_t(kPlay.size() + 1)), kPlay, Bytes{0}, element(kPlay)});
    // The messages field lists those reported before any error, and an empty error means the walk
    // finished.
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::string> messages;
        std::string error;
    } cases[] = {
        {"message without arguments", kPlay, {"/a/b:"}, ""},
        {"message with an int", kInt3, {"/a/b:i"}, ""},
        {"empty bundle of 16 bytes", bundleHead(), {}, ""},
        {"bundle of two messages in order", cat({bundleHead(), element(kInt3), element(kPlay)}), {"/a/b:i", "/a/b:"}, ""},
        {"nested bundle", cat({bundleHead(), element(kPlay), element(cat({bundleHead(), element(kInt3)})), element(kPlay)}),
         {"/a/b:", "/a/b:i", "/a/b:"}, ""},
        {"nesting at the limit", nestBundles(32, kPlay), {"/a/b:"}, ""},
        {"nesting beyond the limit", nestBundles(33, kPlay), {}, "Bundle nesting too deep"},
        {"15 bytes starting #bundle is a message", bundle15, {}, "Tag string doesn't start with ','"},
        {"#bundle alone is a message without tags", str("#bundle"), {}, "Buffer underrun"},
        {"element size 12 past the end keeps earlier messages", badSize, {"/a/b:i"}, "Buffer underrun"},
        {"negative element size", negSize, {}, "Buffer underrun"},
        {"element of size 0", cat({bundleHead(), be32(0)}), {}, "Buffer underrun"},
        {"truncated element size", cat({bundleHead(), Bytes{0, 0}}), {}, "Buffer underrun"},
        {"odd element size misaligns the next", unaligned, {"/a/b:"}, "Unaligned pointer"},
        {"empty datagram", Bytes{}, {}, "Buffer underrun"},
        {"three bytes", Bytes{'/', 'a', 0}, {}, "Buffer underrun"},
        {"address without NUL in a word's last byte", Bytes{'/', 'a', 'b', 'c'}, {}, "Buffer underrun"},
        {"address only", str("/a/b"), {}, "Buffer underrun"},
        {"tags ending at the datagram's last byte", Bytes{'/', 'a', 0, 0, ',', 'i', 0}, {}, "Buffer underrun"},
        {"tags without ','", cat({str("/a/b"), str("i"), be32(3)}), {}, "Tag string doesn't start with ','"},
        {"empty tag string", cat({str("/a/b"), str("")}), {}, "Tag string doesn't start with ','"},
        {"address with NUL only in its middle", cat({Bytes{'/', 0, 'a', 'b'}, Bytes{'c', 'd', 'e', 0}, str(",")}), {"/:"}, ""},
    };
    // In the last case the address runs to the first word whose last byte is NUL, so "/\0ab" and
    // "cde\0" form one 8-byte string that reads as "/". The "," that follows is then its tag
    // string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Walk w = walk(c.data);
        EXPECT_EQ(w.messages, c.messages);
        EXPECT_EQ(w.error, c.error);
    }
}

TEST(OscArgReader, Conversions)
{
    struct Case {
        const char* name;
        Bytes args; // tag string (without ',') and argument bytes
        std::string tags;
        bool asInt;
        double expected;
        std::string error;
    } cases[] = {
        {"int as int", be32(3), "i", true, 3, ""},
        {"negative int", be32(0xFFFFFFFEu), "i", true, -2, ""},
        {"int as float", be32(3), "i", false, 3.0, ""},
        {"float as float", f32(12.5f), "f", false, 12.5, ""},
        {"float truncated toward zero", f32(-2.75f), "f", true, -2, ""},
        {"NaN as int gives 0", f32(std::numeric_limits<float>::quiet_NaN()), "f", true, 0, ""},
        {"huge float saturates", f32(1e20f), "f", true, double(std::numeric_limits<int32_t>::max()), ""},
        {"2^31 saturates", f32(2147483648.0f), "f", true, double(std::numeric_limits<int32_t>::max()), ""},
        {"huge negative saturates", f32(-1e20f), "f", true, double(std::numeric_limits<int32_t>::min()), ""},
        {"-inf saturates", f32(-std::numeric_limits<float>::infinity()), "f", true, double(std::numeric_limits<int32_t>::min()), ""},
        {"string tag as float", str("x"), "s", false, 0, "Cannot convert argument to float"},
        {"string tag as int", str("x"), "s", true, 0, "Cannot convert argument to int"},
        {"no tag left as int", {}, "", true, 0, "Buffer underrun"},
        {"no tag left as float", {}, "", false, 0, "Buffer underrun"},
        {"tag without bytes", {}, "i", true, 0, "Buffer underrun"},
        {"tag with 3 bytes", Bytes{0, 0, 1}, "f", false, 0, "Buffer underrun"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag string is ',' followed by the case's tags, and the raw argument bytes come after
        // it.
        const Bytes msg = cat({str("/m"), str("," + c.tags), c.args});
        double got = -12345;
        std::string error;
        try {
            walkPacket(msg.data(), msg.size(), [&](std::string_view, ArgReader& a) {
                // Per the cases, an int converts to a float and a float converts to an int
                // truncated toward zero. Out-of-range floats and infinities saturate to the int32
                // limits, and NaN gives 0.
                got = c.asInt ? double(a.int32()) : double(a.float32());
            });
        } catch (const OSCPP::Error& e) {
            // Only OSCPP::Error is caught here, so any other exception escapes and fails the test.
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // When an error is expected, got may still hold the -12345 sentinel, so it is not
        // compared.
        if (c.error.empty()) {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(OscArgReader, ErrorClasses)
{
    // The "s" argument cannot become a float, which is a ParseError. An empty tag list gives an
    // UnderrunError instead.
    const Bytes msg = cat({str("/m"), str(",s"), str("x")});
    EXPECT_THROW(walkPacket(msg.data(), msg.size(), [](std::string_view, ArgReader& a) { a.float32(); }),
                 OSCPP::ParseError);
    const Bytes none = cat({str("/m"), str(",")});
    EXPECT_THROW(walkPacket(none.data(), none.size(), [](std::string_view, ArgReader& a) { a.int32(); }),
                 OSCPP::UnderrunError);
}

TEST(OscReader, NumbersAndStrings)
{
    // The layout is 4 + 4 + 4 + 8 = 20 bytes, because "abcd" needs a whole extra word for its NUL.
    const Bytes data = cat({be32(0x01020304), f32(-1.5f), str("abc"), str("abcd")});
    Reader r(data.data(), data.size());
    EXPECT_EQ(r.int32(), 0x01020304);
    EXPECT_EQ(r.float32(), -1.5f);
    EXPECT_EQ(r.string(), "abc");
    EXPECT_EQ(r.string(), "abcd");
    EXPECT_TRUE(r.atEnd());
    EXPECT_THROW(r.int32(), OSCPP::UnderrunError);

    // Alignment counts from the datagram's start, not from the cursor.
    const Bytes five = cat({Bytes{0}, be32(7)});
    // The arguments are the datagram start, a cursor at offset 1 and the end. Exactly four bytes
    // remain, so the failure comes from alignment and not from an underrun.
    Reader off(reinterpret_cast<const std::byte*>(five.data()), reinterpret_cast<const std::byte*>(five.data()) + 1,
               reinterpret_cast<const std::byte*>(five.data()) + five.size());
    EXPECT_THROW(off.int32(), std::runtime_error);
}

} // namespace
