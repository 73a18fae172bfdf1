// Reply bytes and WebSocket framing of a connection, captured over a
// socketpair; SHA-1 and Base64 vectors of the handshake.
// ctest-labels: threads
#include "network/http/base64.h"
#include "network/http/conn.h"
#include "network/http/server.h"
#include "network/http/sha1.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <string>

using corvane::eth::Socket;
using corvane::eth::http::Conn;
using corvane::eth::http::Server;

namespace {

namespace fs = std::filesystem;

// One end of a socketpair as the connection's socket, the other end as
// the peer the test reads and writes raw bytes on.
class Pair {
public:
    // fd[0] is handed to socket; only peer is closed by this class.
    Pair()
    {
        int fd[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
        socket.attach(fd[0], SOCK_STREAM);
        peer = fd[1];
    }
    ~Pair()
    {
        if (peer >= 0)
            ::close(peer);
    }
    // A single write() must take all the bytes; the socketpair buffer holds these small requests.
    void write(const std::string& bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Everything the connection sent once its socket is closed.
    std::string readToEnd()
    {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(peer, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    std::string read(size_t n)
    {
        std::string out;
        char buf[65536];
        while (out.size() < n) {
            const ssize_t got = ::read(peer, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0)
                break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    Socket socket;
    int peer = -1;
};

// Builds a per-process root holding typed and untyped files and a subfolder. A secret file sits
// outside the root, reached by a symlink inside it, so path checks can be exercised.
class HttpConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("corvane-conn-" + std::to_string(::getpid()));
        fs::create_directories(root / "sub");
        std::ofstream(root / "app.js") << "let a = 1;";
        std::ofstream(root / "style.css") << "body{}";
        std::ofstream(root / "page.html") << "<p>";
        std::ofstream(root / "empty.txt");
        std::ofstream(root.parent_path() / ("corvane-conn-secret-" + std::to_string(::getpid()))) << "secret";
        fs::create_symlink(root.parent_path() / ("corvane-conn-secret-" + std::to_string(::getpid())), root / "link.txt");
        // The first argument is the name that appears in the Server header of file replies.
        server.set("cor-server", root, {}, 1);
    }
    void TearDown() override
    {
        server.stop();
        fs::remove_all(root);
        fs::remove(root.parent_path() / ("corvane-conn-secret-" + std::to_string(::getpid())));
    }

    // What one reply operation puts on the wire.
    template <typename F>
    std::string wire(F op)
    {
        Pair p;
        {
            Conn conn(&server);
            p.write("GET / HTTP/1.1\r\n\r\n");
            conn.readRequest(p.socket, sockaddr_in{}, {});
            op(conn);
        }
        return p.readToEnd();
    }

    fs::path root;
    Server server{nullptr, "http-server"};
};

// Content-Length is the body's byte count, e.g. 10 for "let a = 1;", and an empty type still
// writes the Content-Type line.
std::string fileReply(const std::string& type, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nServer: cor-server/0.1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
           "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(HttpConn, ReplyBytes)
{
    EXPECT_EQ(wire([](Conn& c) { c.sendStatus(404); }),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(wire([](Conn& c) { c.sendOK(); }), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(wire([](Conn& c) { c.reply(400, "bad", "text/plain"); }),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nbad");
    // A null type still writes an empty Content-Type header.
    EXPECT_EQ(wire([](Conn& c) { c.reply(200, "", nullptr); }),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: \r\nConnection: close\r\n\r\n");
    // The é goes out as its two raw UTF-8 bytes, so this body is 16 bytes long.
    const std::string json = "{\"a\":1,\"b\":\"\xC3\xA9\"}";
    EXPECT_EQ(wire([](Conn& c) { c.replyJSON(200, {{"a", 1}, {"b", "\xC3\xA9"}}); }),
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + json);
    // A string that is not UTF-8 cannot be serialised: empty body.
    EXPECT_EQ(wire([](Conn& c) { c.replyJSON(500, {{"a", "\xFF"}}); }),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
}

// Paths are resolved under root. Every rejected path sends nothing and returns false; .js and
// .html get typed replies, while .css and .txt get an empty type.
TEST_F(HttpConn, StaticFiles)
{
    struct Case {
        const char* path;
        bool sent;
        std::string expected;
    } cases[] = {
        {"app.js", true, fileReply("application/x-javascript; charset=utf-8", "let a = 1;")},
        {"style.css", true, fileReply("", "body{}")},
        {"page.html", true, fileReply("text/html; charset=utf-8", "<p>")},
        {"empty.txt", true, fileReply("", "")},
        {"missing.txt", false, ""},
        {"sub", false, ""},            // folders are not files
        {"", false, ""},               // nor is the root
        {"../x", false, ""},
        {"sub/../app.js", false, ""},  // any ".." element
        {"sub\\..\\app.js", false, ""},
        {"link.txt", false, ""},       // a link leading outside the root
        {"app.js\x01", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bool sent = false;
        EXPECT_EQ(wire([&](Conn& conn) { sent = conn.sendFile(c.path); }), c.expected);
        EXPECT_EQ(sent, c.sent);
    }
    bool sent = false;
    // sendImage takes a full path and labels any file image/jpg, whatever its extension; a missing
    // file sends nothing.
    EXPECT_EQ(wire([&](Conn& conn) { sent = conn.sendImage(root / "style.css"); }), fileReply("image/jpg", "body{}"));
    EXPECT_TRUE(sent);
    EXPECT_EQ(wire([&](Conn& conn) { sent = conn.sendImage(root / "none.jpg"); }), "");
    EXPECT_FALSE(sent);
}

TEST_F(HttpConn, LargeFileArrivesWhole)
{
    // The i × 7 byte pattern makes a dropped or reordered chunk change the content; 3 MiB + 17
    // exceeds any single buffer.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::ofstream(root / "big.bin", std::ios::binary) << big;
    Pair p;
    std::string got;
    // The reader drains the peer while sendFile writes; without it the reply would fill the
    // socketpair and the send would block.
    std::thread reader([&] { got = p.readToEnd(); });
    {
        Conn conn(&server);
        p.write("GET / HTTP/1.1\r\n\r\n");
        conn.readRequest(p.socket, sockaddr_in{}, {});
        EXPECT_TRUE(conn.sendFile("big.bin"));
    }
    reader.join();
    EXPECT_EQ(got, fileReply("", big));
}

TEST(HttpHandshake, Sha1AndBase64Vectors)
{
    using corvane::eth::http::SHA1;
    EXPECT_EQ(SHA1::hexOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SHA1::hexOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(SHA1::hexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(SHA1::hexOf(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

    using corvane::eth::http::base64Decode;
    using corvane::eth::http::base64Encode;
    // Covers all three padding cases: one, two or no trailing "=".
    const char* vectors[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v[0]);
        EXPECT_EQ(base64Encode(v[0], std::strlen(v[0])), v[1]);
        const auto back = base64Decode(v[1]);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), v[0]);
    }
    // Rejected inputs: missing padding, wrong padding, nonzero leftover bits (Zh==), a character
    // outside the alphabet, padding only, and data after padding.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9*", "====", "Zg==Zg=="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

struct HandshakeCase {
    const char* name;
    std::string request;
    bool upgraded;
};

TEST_F(HttpConn, Handshake)
{
    // Connection is a token list, so "keep-alive, Upgrade" still counts as an upgrade.
    const std::string good = "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n";
    // Only GET with a key that decodes to 16 bytes, version 13 and an Upgrade header is upgraded.
    // Zm9vYmFy decodes to the 6 bytes "foobar", and refused requests get no bytes at all.
    const HandshakeCase cases[] = {
        {"RFC sample key", "GET /info HTTP/1.1\r\n" + good + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", true},
        {"no key", "GET /info HTTP/1.1\r\n" + good + "\r\n", false},
        {"key not 16 bytes", "GET /info HTTP/1.1\r\n" + good + "Sec-WebSocket-Key: Zm9vYmFy\r\n\r\n", false},
        {"POST", "POST /info HTTP/1.1\r\n" + good + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", false},
        {"version 8", "GET /info HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", false},
        {"no Upgrade token", "GET /info HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        bool upgraded = false;
        {
            Conn conn(&server);
            p.write(c.request);
            conn.readRequest(p.socket, sockaddr_in{}, {});
            upgraded = conn.upgradeWebSocket();
        }
        EXPECT_EQ(upgraded, c.upgraded);
        // The accept value is derived from the sample key alone, so it is the same in every
        // upgraded case.
        EXPECT_EQ(p.readToEnd(), c.upgraded ? "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"
                                            : "");
    }
}

// A client frame: FIN, opcode, mask bit and key, masked payload.
std::string clientFrame(uint8_t first, const std::string& payload, bool masked = true)
{
    std::string f(1, static_cast<char>(first));
    const size_t n = payload.size();
    const char m = masked ? '\x80' : '\0';
    if (n <= 125) {
        f += static_cast<char>(m | static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(m | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(m | 127);
        for (int i = 7; i >= 0; --i)
            f += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    }
    // A fixed key, so each payload byte i is XORed with key[i % 4].
    const char key[4] = {'\x11', '\x22', '\x33', '\x44'};
    if (masked)
        f.append(key, 4);
    for (size_t i = 0; i < n; ++i)
        f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

// Answers: a close is echoed, a ping gets a pong (0x8A), and refusals send close code 0x03EA
// (1002) or, over the limit, 0x03F1 (1009). A frame cut short gets false and no answer.
TEST_F(HttpConn, Frames)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        uint8_t opcode;
        std::string payload;
        std::string answer; // what the connection sends back
    } cases[] = {
        {"masked 300 bytes", clientFrame(0x81, std::string(300, 'q')), true, 1, std::string(300, 'q'), ""},
        {"empty text", clientFrame(0x81, ""), true, 1, "", ""},
        {"binary 70000 bytes", clientFrame(0x82, std::string(70000, 'b')), true, 2, std::string(70000, 'b'), ""},
        {"close with a code", clientFrame(0x88, "\x03\xE8"), true, 8, "\x03\xE8", "\x88\x02\x03\xE8"},
        {"ping answered", clientFrame(0x89, "hi"), true, 9, "hi", "\x8A\x02hi"},
        {"unmasked refused", clientFrame(0x81, "hello", false), false, 1, "", "\x88\x02\x03\xEA"},
        {"reserved bit refused", clientFrame(0xC1, "x"), false, 1, "", "\x88\x02\x03\xEA"},
        {"unknown opcode refused", clientFrame(0x83, "x"), false, 3, "", "\x88\x02\x03\xEA"},
        {"long control frame refused", clientFrame(0x89, std::string(126, 'p')), false, 9, "", "\x88\x02\x03\xEA"},
        {"above the channel limit", clientFrame(0x81, std::string(1025, 'x')), false, 1, "", "\x88\x02\x03\xF1"},
        {"cut short", clientFrame(0x81, "hello").substr(0, 8), false, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        Conn::e_frame frame;
        bool ok = false;
        {
            Conn conn(&server);
            // 100000 admits the 70000-byte binary frame; one case lowers the limit to 1024 so that
            // 1025 bytes exceed it.
            conn.setMaxFrameLength(100000);
            if (std::string(c.name) == "above the channel limit")
                conn.setMaxFrameLength(1024);
            // An empty head, then the frame (which may share the head's read).
            std::thread writer([&] { p.write("\r\n" + c.bytes); ::shutdown(p.peer, SHUT_WR); });
            conn.readRequest(p.socket, sockaddr_in{}, {});
            ok = conn.readFrame(frame);
            writer.join();
        }
        EXPECT_EQ(ok, c.ok);
        // The opcode is reported even for refused frames; the payload is compared only when the
        // frame is accepted.
        EXPECT_EQ(frame.opcode, c.opcode);
        if (c.ok) {
            EXPECT_EQ(frame.length, c.payload.size());
            EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), c.payload);
        }
        EXPECT_EQ(p.readToEnd(), c.answer);
    }
}

// Server frames are unmasked. The rows sit on either side of the 125/126 and 65535/65536
// boundaries where the length encoding changes.
TEST_F(HttpConn, TextFrameHeaders)
{
    struct Case {
        size_t n;
        std::string header;
    } cases[] = {
        {1, std::string("\x81\x01", 2)},
        {125, std::string("\x81\x7D", 2)},
        {126, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, std::string("\x81\x7E\xFF\xFF", 4)},
        {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string payload(c.n, 'z');
        Pair p;
        std::string got;
        // A 65536-byte payload can exceed the socketpair buffer, so the peer is drained
        // concurrently.
        std::thread reader([&] { got = p.readToEnd(); });
        {
            Conn conn(&server);
            p.write("\r\n");
            conn.readRequest(p.socket, sockaddr_in{}, {});
            EXPECT_TRUE(conn.sendText(payload));
            // An empty text is refused and adds nothing to the wire: got holds only the one header
            // and payload.
            EXPECT_FALSE(conn.sendText(""));
        }
        reader.join();
        EXPECT_EQ(got, c.header + payload);
    }
}

} // namespace
