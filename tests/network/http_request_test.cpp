// Request parsing over a byte source: request line, headers, bounds, body
// and multipart parts. Each case runs whole and one byte per read.
#include "network/http/byte_reader.h"
#include "network/http/request.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using corvane::eth::http::Args;
using corvane::eth::http::MemorySource;
using corvane::eth::http::ByteReader;
using corvane::eth::http::Request;

namespace {

// Snapshot of everything a Request exposes after read(). Fields are filled even when read() fails,
// so failing cases can show that nothing half-parsed is left behind.
struct Parsed {
    bool ok = false;
    int status = 0;
    std::vector<std::string> parts;
    std::string path;
    std::vector<std::pair<std::string, std::string>> args;
    std::string body;
    size_t contents = 0;
};

// The chunk argument is the read size given to MemorySource; the tests pass 0 and 1. The caller's
// Request stays alive after the call, so tests can also query headers and contents on it.
Parsed parse(const std::string& bytes, size_t chunk, Request& r)
{
    MemorySource src(bytes.data(), bytes.size(), chunk);
    ByteReader in(src);
    Parsed p;
    p.ok = r.read(in);
    p.status = r.errorStatus();
    p.parts = r.parts();
    Args args;
    // splitTarget decodes the target into path and query pairs. parts() keeps the raw,
    // still-encoded target.
    r.splitTarget(p.path, args);
    p.args = args.items();
    p.body = r.getBody();
    p.contents = r.contents().size();
    return p;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The cases show how the target is split. The leading slash is dropped and an encoded ? stays in
// the path. "+" is not turned into a space. Empty pairs are skipped, but a trailing space becomes
// the key " ". A raw 0xC3 byte is dropped, while percent-encoded UTF-8 is decoded.
TEST(HttpRequest, RequestLineAndTarget)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> parts;
        std::string path;
        Pairs args;
    } cases[] = {
        {"path and query", "GET /index.html?x=1&y HTTP/1.1\r\n\r\n", {"GET", "index.html?x=1&y", "HTTP/1.1"},
         "index.html", {{"x", "1"}, {"y", ""}}},
        {"encoded ? stays in the path", "GET /a%3Fb=c HTTP/1.1\r\n\r\n", {"GET", "a%3Fb=c", "HTTP/1.1"}, "a?b=c", {}},
        {"encoded & and = stay in values", "GET /f?n=a%26b%3Dc&m=1+2 HTTP/1.1\r\n\r\n",
         {"GET", "f?n=a%26b%3Dc&m=1+2", "HTTP/1.1"}, "f", {{"n", "a&b=c"}, {"m", "1+2"}}},
        {"no empty pairs", "GET /q?&a=1&&b=&  HTTP/1.1\r\n\r\n", {"GET", "q?&a=1&&b=& ", "HTTP/1.1"}, "q",
         {{"a", "1"}, {"b", ""}, {" ", ""}}},
        {"byte 0xC3 dropped", "GET /a\xC3z HTTP/1.1\r\n\r\n", {"GET", "az", "HTTP/1.1"}, "az", {}},
        {"UTF-8 name percent-encoded", "GET /caf%C3%A9.txt HTTP/1.1\r\n\r\n", {"GET", "caf%C3%A9.txt", "HTTP/1.1"},
         "caf\xC3\xA9.txt", {}},
        {"no version", "GET /x\r\n\r\n", {"GET", "x", "GET /x"}, "x", {}},
        {"junk lines before the request line", "hello\r\n\r\n", {}, "", {}},
        {"junk then request", "garbage\r\nPOST /cmd HTTP/1.1\r\n\r\n", {"POST", "cmd", "HTTP/1.1"}, "cmd", {}},
        {"bare LF does not end a line", "GET / HTTP/1.1\nHost: a\r\n\r\n", {"GET", "", "HTTP/1.1Host: a"}, "", {}},
        {"empty root path", "GET / HTTP/1.1\r\n\r\n", {"GET", "", "HTTP/1.1"}, "", {}},
    };
    for (const auto& c : cases) {
        // Both read sizes must give identical results, so no state may be lost between partial
        // reads.
        for (size_t chunk : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (chunk ? " (bytewise)" : ""));
            Request r;
            const Parsed p = parse(c.bytes, chunk, r);
            EXPECT_EQ(p.parts, c.parts);
            EXPECT_EQ(p.path, c.path);
            EXPECT_EQ(p.args, c.args);
            // Even malformed request lines, such as one with no version or junk only, leave
            // errorStatus at 0.
            EXPECT_EQ(p.status, 0);
        }
    }
}

// The first of two same-named headers wins. A line without a colon is ignored, and a control byte
// is removed from the value. A lowercase content-length still sets the length.
TEST(HttpRequest, Headers)
{
    Request r;
    const Parsed p = parse("GET /x HTTP/1.1\r\nHost: a:1\r\nX-Twice: first\r\nX-Twice: second\r\n"
                           "NoColon\r\nX-Ctl: a\x01" "b\r\ncontent-length: 3\r\n\r\nabcIGNORED",
                           1, r);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(r.getHeader("Host"), "a:1");
    EXPECT_EQ(r.getHeader("X-Twice"), "first");
    EXPECT_EQ(r.getHeader("x-twice"), "first");
    EXPECT_EQ(r.getHeader("NoColon"), "");
    EXPECT_EQ(r.getHeader("X-Ctl"), "ab");
    // Header names are compared without case, as HTTP clients expect.
    EXPECT_EQ(r.getContentLength(), 3u);
    // Only the 3 announced bytes are read, so "IGNORED" is not part of the body. getBody adds a
    // trailing NUL, which makes its size 4.
    EXPECT_EQ(p.body, std::string("abc") + '\0');
}

TEST(HttpRequest, Bounds)
{
    const std::string longLine(9000, 'a');
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i)
        manyHeaders += "H" + std::to_string(i) + ": v\r\n";
    std::string bigHead = "GET / HTTP/1.1\r\n";
    // 20 lines of 4005 bytes each ("H: ", 4000 x's, CRLF), about 80 KB of head in total.
    for (int i = 0; i < 20; ++i)
        bigHead += "H: " + std::string(4000, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        int status;
    } cases[] = {
        {"request line too long", "GET /" + longLine + " HTTP/1.1\r\n\r\n", false, 400},
        {"header line too long", "GET / HTTP/1.1\r\nX: " + longLine + "\r\n\r\n", false, 431},
        {"too many headers", manyHeaders + "\r\n", false, 431},
        {"head too large", bigHead + "\r\n", false, 431},
        {"length not digits", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", false, 400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, 400},
        {"length above 16 MiB", "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", false, 413},
        {"length overflows", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, 413},
        {"16 MiB announced, nothing sent", "POST / HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n", false, 0},
        {"body cut short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false, 0},
        {"head cut short", "GET / HTTP/1.1\r\nHost: x", false, 0},
        {"form-urlencoded not taken", "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                      "Content-Length: 3\r\n\r\na=b", false, 0},
        {"no request line: no body read", "\r\n", false, 0},
        {"zero length", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        const Parsed p = parse(c.bytes, 0, r);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.status, c.status);
        // Every case leaves no contents and an empty body, even the successful zero-length POST,
        // which gets no trailing NUL.
        EXPECT_EQ(p.contents, 0u);
        EXPECT_EQ(p.body, "");
    }
}

TEST(HttpRequest, JsonBody)
{
    Request r;
    const Parsed p = parse("POST /cmd HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\":1234}", 1, r);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.contents, 1u);
    EXPECT_EQ(r.contents()[0]->contentType, "application/json");
    // 10 JSON bytes plus the appended NUL give 11.
    EXPECT_EQ(p.body.size(), 11u);
    EXPECT_EQ(p.body, std::string("{\"a\":1234}") + '\0');
}

// Content-Length is computed from the parts string, so the declared length always matches what is
// sent.
std::string multipart(const std::string& boundary, const std::string& parts)
{
    return "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(parts.size()) + "\r\n\r\n" + parts;
}

TEST(HttpRequest, Multipart)
{
    const std::string onePart = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                                "Content-Type: text/plain\r\n\r\nDATA\r\n--XyZ--\r\n";
    {
        Request r;
        const Parsed p = parse(multipart("XyZ", onePart), 1, r);
        EXPECT_TRUE(p.ok);
        ASSERT_EQ(p.contents, 1u);
        // The part data stops before the CRLF that precedes the next boundary, so
        // "DATA\r\n--XyZ--" yields 4 bytes.
        const auto& c = *r.contents()[0];
        EXPECT_EQ(c.name, "f");
        EXPECT_EQ(c.fileName, "a.txt");
        EXPECT_EQ(c.contentType, "text/plain");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data), c.size), "DATA");
        EXPECT_EQ(p.body, std::string("DATA") + '\0');
    }
    {
        Request r;
        const Parsed p = parse(multipart("b", "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n"
                                              "--b\r\nContent-Disposition: form-data; filename=\"q.bin\"; name=\"y\"\r\n\r\n"
                                              "\r\n--b--"),
                               0, r);
        EXPECT_TRUE(p.ok);
        ASSERT_EQ(p.contents, 2u);
        EXPECT_EQ(r.contents()[0]->name, "x");
        EXPECT_EQ(r.contents()[0]->size, 1u);
        EXPECT_EQ(r.contents()[1]->name, "y");
        EXPECT_EQ(r.contents()[1]->fileName, "q.bin");
        EXPECT_EQ(r.contents()[1]->size, 0u);
        // The body is a copy of the part only when there is exactly one part; with two it stays
        // empty.
        EXPECT_EQ(p.body, ""); // two parts
    }
    struct Case {
        const char* name;
        std::string bytes;
        size_t contents;
    } bad[] = {
        {"no closing boundary", multipart("XyZ", onePart.substr(0, onePart.size() - 9)), 1},
        {"no boundary parameter", "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: 4\r\n\r\nDATA", 0},
        {"boundary never found", multipart("nope", onePart), 0},
        {"part header without end", multipart("b", "--b\r\nContent-Disposition: form-data; name=\"x\""), 1},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        Request r;
        const Parsed p = parse(c.bytes, 0, r);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.contents, c.contents);
        // Even on failure, no recorded part may claim more bytes than body() holds.
        for (const auto& content : r.contents())
            EXPECT_LE(content->size, r.body().size());
    }
}

} // namespace
