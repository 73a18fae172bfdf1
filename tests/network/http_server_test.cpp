// The web server over real sockets with real clients: dispatch order, static
// files and traversal attempts (curl), bodies and uploads (curl,
// python3-requests), refusals, the Origin gate, WebSocket echo
// (python3-websockets), the channel cap and stop with idle clients.
// ctest-labels: threads
#include "network/http/server.h"

#include "support/net_tool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using corvane::eth::Socket;
using corvane::eth::http::Conn;
using corvane::eth::http::Server;
using corvane::test::kCurl;
using corvane::test::kPython;
using corvane::test::runTool;

namespace {

namespace fs = std::filesystem;

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// Splits a raw reply at the first blank line. Without one, head holds the whole text and body
// stays empty. The status is read only when the text begins with "HTTP/1.1 ". atoi then starts at
// offset 9 and stops at the first non-digit, so "HTTP/1.1 404 Not Found" gives 404. Any other
// start leaves status at 0.
Response splitResponse(const std::string& raw)
{
    Response r;
    const size_t end = raw.find("\r\n\r\n");
    r.head = raw.substr(0, end);
    // The +4 skips the CR LF CR LF that ends the head, so the body starts at its first byte.
    r.body = end == std::string::npos ? "" : raw.substr(end + 4);
    // rfind with start 0 can only match at position 0, so it works as a prefix test.
    if (raw.rfind("HTTP/1.1 ", 0) == 0)
        r.status = std::atoi(raw.c_str() + 9);
    return r;
}

// Each test gets a fresh file tree and a server on its own free loopback port. Both are built in
// SetUp and torn down in TearDown.
class HttpServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the directory name keeps test processes that run at once from sharing
        // or deleting each other's tree.
        base = fs::temp_directory_path() / ("corvane-http-" + std::to_string(::getpid()));
        root = base / "html";
        fs::create_directories(root / "sub");
        std::ofstream(root / "index.html") << "<h1>home</h1>";
        std::ofstream(root / "app.js") << "go();";
        std::ofstream(root / "sub" / "note.txt") << "note";
        // secret.txt lies one level above the served root. Any traversal that escaped root would
        // reach it and answer 200 instead of 404.
        std::ofstream(base / "secret.txt") << "secret";

        server = std::make_unique<Server>(nullptr, "http-server");
        // The preHandler runs before the routes. The 4 is the worker count that
        // ChannelsKeepTheirWorkersUpToTheCap relies on: four workers give a channel limit of 3.
        // The "cor-server" name shows up as "Server: cor-server/0.1" in the dispatch cases.
        server->set("cor-server", root, [this](Conn& c) { return preHandler(c); }, 4);
        // The dispatch case "/cmd?x=a%26b" expects x to be "a&b", so query arguments reach args()
        // already decoded. pathRest is empty for an exact route.
        server->on("GET", "cmd", [](Conn& c) {
            return c.replyJSON(200, {{"x", c.args().get("x")}, {"rest", c.pathRest()}});
        });
        // Sends the request body back unchanged as text/plain. Curl and Python both compare it
        // byte for byte.
        server->on("POST", "cmd", [](Conn& c) { return c.reply(200, c.getBody().c_str(), "text/plain"); });
        // Lists every multipart part as [name, fileName, contentType, data]. The data string is
        // built from an explicit size so embedded NUL, CR and LF bytes survive into the JSON.
        server->on("POST", "upload", [](Conn& c) {
            nlohmann::json parts = nlohmann::json::array();
            for (const auto& p : c.contents())
                parts.push_back({p->name, p->fileName, p->contentType, std::string(reinterpret_cast<const char*>(p->data), p->size)});
            return c.replyJSON(200, parts);
        });
        // Answers the case where "/sub" names a folder: a folder is not served as a file, so
        // dispatch falls through to this route.
        server->on("GET", "sub", [](Conn& c) { return c.reply(200, "sub route", "text/plain"); });
        // Replies and then returns false. RawExchanges checks that the server goes on dispatching
        // and appends a 404 to the same stream.
        server->on("GET", "false", [](Conn& c) {
            c.reply(200, "mine", "text/plain");
            return false;
        });
        // pathRest is the text after "net/". "/net/" gives an empty rest, and "/netx" does not
        // match because the prefix includes its slash.
        server->onPrefix("GET", "net/", [](Conn& c) { return c.reply(200, "net:" + c.pathRest(), "text/plain"); });
        port = corvane::test::freePort();
        // ASSERT inside SetUp stops the test at once if the port cannot be bound.
        ASSERT_TRUE(server->start("127.0.0.1", port));
    }
    void TearDown() override
    {
        // The server is destroyed before the tree it serves is removed.
        server.reset();
        fs::remove_all(base);
    }

    // The "echo" channel sends every text frame back.
    bool preHandler(Conn& c)
    {
        // Any other path, or a failed upgrade, returns false so normal dispatch continues. The raw
        // case "failed handshake falls through" therefore ends in the 404 of the unmatched path.
        if (c.path() != "echo" || !c.upgradeWebSocket())
            return false;
        // 2 MiB is more than the 1048577-character message in the Python echo test. The bad-frame
        // case "above the channel limit" announces a longer payload.
        c.setMaxFrameLength(2 * 1024 * 1024);
        Conn::e_frame frame;
        // Reads until readFrame fails or a close frame (opcode 8) arrives. Only text frames
        // (opcode 1) are echoed; other opcodes are read and dropped.
        while (c.readFrame(frame)) {
            if (frame.opcode == 1)
                c.sendText(frame.payload.data(), frame.payload.size());
            if (frame.opcode == 8)
                break;
        }
        // Returning true stops dispatch, so no route or 404 follows once the channel ends.
        return true;
    }

    // An empty path gives the bare base URL, which the Python script extends itself.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    Response curl(const std::vector<std::string>& extra)
    {
        // -i puts the headers into stdout so splitResponse can separate them. --path-as-is keeps
        // "../" segments so they reach the server unnormalised. --max-time bounds a hung request.
        std::vector<std::string> argv = {kCurl, "-s", "-i", "--path-as-is", "--max-time", "10"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return splitResponse(runTool(argv).out);
    }

    // Raw bytes in, everything the server sent until it closed.
    std::string raw(const std::string& bytes, bool halfClose = true)
    {
        // Unlike curl, a raw socket lets malformed or oversized requests and partial frames go out
        // exactly as written.
        Socket s;
        EXPECT_TRUE(s.connect("127.0.0.1", port));
        s.sendAll(bytes.data(), bytes.size());
        if (halfClose)
            s.shutdownSend(); // nothing more comes: a channel sees its end
        std::string got;
        char buf[4096];
        // Reads until the server closes or a read returns nothing within its wait. The
        // 10000-iteration cap bounds the loop even if data keeps coming.
        for (int i = 0; i < 10000; ++i) {
            const int n = s.receiveWithin(buf, sizeof buf, 10000);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    fs::path base, root;
    std::unique_ptr<Server> server;
    int port = 0;
};

TEST_F(HttpServer, DispatchWithCurl)
{
    struct Case {
        const char* name;
        // All elements but the last are curl options; the last is turned into a full URL.
        std::vector<std::string> args; // the URL path last
        int status;
        std::string body;
        std::string header; // a header line the reply must have
    } cases[] = {
        {"empty path gives index.html", {"/"}, 200, "<h1>home</h1>", "Content-Type: text/html; charset=utf-8"},
        {"static file", {"/app.js"}, 200, "go();", "Content-Type: application/x-javascript; charset=utf-8"},
        {"file in a folder", {"/sub/note.txt"}, 200, "note", "Server: cor-server/0.1"},
        {"a folder is no file: the route answers", {"/sub"}, 200, "sub route", ""},
        {"exact route with arguments", {"/cmd?x=a%26b"}, 200, R"({"rest":"","x":"a&b"})", "Content-Type: application/json"},
        {"dot-dot element", {"/../secret.txt"}, 404, "", ""},
        {"encoded dot-dot", {"/%2e%2e/secret.txt"}, 404, "", ""},
        {"dot-dot inside", {"/sub/../app.js"}, 404, "", ""},
        {"backslash dot-dot", {"/sub%5c..%5capp.js"}, 404, "", ""},
        {"prefix route", {"/net/info"}, 200, "net:info", ""},
        {"prefix route with empty rest", {"/net/"}, 200, "net:", ""},
        {"prefix needs its slash", {"/netx"}, 404, "", ""},
        {"unknown path", {"/nothing"}, 404, "", "Connection: close"},
        {"method compared exactly", {"-X", "get", "/cmd"}, 404, "", ""},
        {"HEAD is not GET", {"-I", "/cmd"}, 404, "", ""},
        {"POST with an empty path", {"-X", "POST", "/"}, 404, "", ""},
        {"POST body reaches the route", {"--data-binary", "{\"a\":1}", "-H", "Content-Type: application/json", "/cmd"},
         200, std::string("{\"a\":1}"), ""},
        {"foreign Origin refused", {"-H", "Origin: http://evil.example", "--data", "x", "/cmd"}, 403, "", ""},
    };
    // One curl run for every case: "--next" starts the next request with
    // its own options; the replies follow each other on stdout.
    std::vector<std::string> argv = {kCurl};
    // argv starts with just the curl path. "--next" is therefore added only before the second and
    // later cases, and each case repeats the common options because "--next" resets them.
    for (const auto& c : cases) {
        if (argv.size() > 1)
            argv.push_back("--next");
        for (const char* o : {"-s", "-i", "--path-as-is", "--max-time", "10"})
            argv.push_back(o);
        argv.insert(argv.end(), c.args.begin(), c.args.end() - 1);
        argv.push_back(url(c.args.back()));
    }
    // Replies arrive back to back in case order. Only their Content-Length values mark where each
    // body ends.
    std::string out = runTool(argv).out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass takes the reply at the front of out and erases it at the end.
        const size_t headEnd = out.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << out;
        Response r = splitResponse(out.substr(0, headEnd + 4));
        const size_t len = r.head.find("Content-Length: ");
        ASSERT_NE(len, std::string::npos) << r.head;
        // Every reply must carry Content-Length. stoul stops at the CR after the digits, so
        // "Content-Length: 5\r\n…" gives 5. A HEAD request (-I) gets headers only, so its body
        // size is forced to 0.
        const size_t bodySize = c.args.front() == std::string("-I") ? 0 : std::stoul(r.head.substr(len + 16));
        r.body = out.substr(headEnd + 4, bodySize);
        out.erase(0, headEnd + 4 + bodySize);
        EXPECT_EQ(r.status, c.status) << r.head;
        EXPECT_EQ(r.body, c.body);
        if (!c.header.empty()) {
            // Adding CR LF to both sides lets the last header line match. It also stops a value
            // matching a longer one: "Content-Type: application/json" does not match "…json;
            // charset=utf-8".
            EXPECT_NE((r.head + "\r\n").find(c.header + "\r\n"), std::string::npos) << r.head;
        }
    }
    // An empty remainder proves no case produced extra bytes, such as a second reply.
    EXPECT_EQ(out, "");
}

TEST_F(HttpServer, RawExchanges)
{
    // A route that answers and returns false gets a 404 after its own reply.
    const std::string twice = raw("GET /false HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The route's own reply must come first, at offset 0.
    EXPECT_EQ(twice.find("HTTP/1.1 200 OK\r\n"), 0u) << twice;
    // The two literals join into "mineHTTP/1.1 404 …", so the 404 must start right after the
    // route's body.
    EXPECT_NE(twice.find("mine" "HTTP/1.1 404 Not Found\r\n"), std::string::npos) << twice;

    struct Case {
        const char* name;
        std::string bytes;
        // Several cases give only the code and a space, so the reason text after it is not pinned.
        std::string statusLine;
    } cases[] = {
        {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"header too long", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"body too large", "POST /cmd HTTP/1.1\r\nContent-Length: 16777217\r\n\r\nabc", "HTTP/1.1 413 "},
        {"bad length", "POST /cmd HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 "},
        {"same Origin passes", "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: http://127.0.0.1:" +
                                   std::to_string(port) + "\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.1 200 OK\r\n"},
        {"Origin null refused", "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.1 403 "},
        {"channel from a foreign page refused", "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://b\r\nUpgrade: websocket\r\n"
                                                "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", "HTTP/1.1 403 "},
        {"failed handshake falls through", "GET /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a new connection that is half-closed after the bytes. The server
        // therefore answers from exactly what it received and then closes.
        const std::string got = raw(c.bytes);
        EXPECT_EQ(got.rfind(c.statusLine, 0), 0u) << got.substr(0, 200);
    }
}

TEST_F(HttpServer, SlowClientTimesOut)
{
    // Copies the limits, shortens the read timeout and sets them back. Only this test's server is
    // affected.
    auto limits = server->limits();
    limits.readTimeoutMs = 200;
    server->setLimits(limits);
    // The request line is never finished, and halfClose is false, so the connection stays open.
    // Only the 200 timeout can end it, and it must end with 408.
    EXPECT_EQ(raw("GET / HTTP/1.1\r\n", false).rfind("HTTP/1.1 408 ", 0), 0u);
}

TEST_F(HttpServer, MultipartUploadWithCurl)
{
    // The file content holds CR LF, a "--B" that looks like a boundary start, and a NUL. The
    // explicit length 8 keeps the bytes after the NUL, which the pointer-only constructor would
    // drop.
    std::ofstream(base / "up.bin", std::ios::binary) << std::string("A\r\n--B\0C", 8);
    const Response r = curl({"-F", "f=@" + (base / "up.bin").string() + ";type=application/octet-stream",
                             "-F", "title=hello", url("/upload")});
    ASSERT_EQ(r.status, 200) << r.head;
    // With exceptions off, bad JSON becomes a discarded value. The is_array assertion then prints
    // the body instead of the test aborting on a throw.
    const auto parts = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_TRUE(parts.is_array()) << r.body;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], nlohmann::json({"f", "up.bin", "application/octet-stream", std::string("A\r\n--B\0C", 8)}));
    // A plain form field has an empty file name and content type.
    EXPECT_EQ(parts[1], nlohmann::json({"title", "", "", "hello"}));
}

TEST_F(HttpServer, PythonRequestsReadsEveryReply)
{
    // Takes the base URL as argv[1] and runs five plain requests, then one multipart upload. It
    // prints a JSON list of [status, Content-Type, text]; the upload entry holds the parsed JSON
    // reply instead of the text.
    const std::string script = R"(
import json, sys, requests
base = sys.argv[1]
out = []
for method, path, body in [("GET", "/", None), ("GET", "/app.js", None), ("GET", "/cmd?x=1", None),
                           ("POST", "/cmd", json.dumps({"k": "v"})), ("GET", "/missing", None)]:
    r = requests.request(method, base + path, data=body, timeout=10)
    out.append([r.status_code, r.headers.get("Content-Type"), r.text])
r = requests.post(base + "/upload", files={"f": ("a.txt", b"abc", "text/plain")}, timeout=10)
out.append([r.status_code, r.headers.get("Content-Type"), r.json()])
print(json.dumps(out))
)";
    const auto result = runTool({kPython, "-c", script, url("")});
    ASSERT_EQ(result.code, 0) << result.err;
    const auto got = nlohmann::json::parse(result.out, nullptr, false);
    // The POST entry is the json.dumps text with its space after the colon, echoed as it was sent.
    // The 404 carries no Content-Type, so the script reads null, and its body is empty.
    const auto expected = nlohmann::json::parse(R"([
        [200, "text/html; charset=utf-8", "<h1>home</h1>"],
        [200, "application/x-javascript; charset=utf-8", "go();"],
        [200, "application/json", "{\"rest\":\"\",\"x\":\"1\"}"],
        [200, "text/plain", "{\"k\": \"v\"}"],
        [404, null, ""],
        [200, "application/json", [["f", "a.txt", "text/plain", "abc"]]]
    ])");
    EXPECT_EQ(got, expected) << result.out;
}

TEST_F(HttpServer, WebSocketEchoWithPython)
{
    // The sizes sit on both sides of the WebSocket length encodings: 125 is the largest short
    // length, 126 and 65535 use the 16-bit field, and 65536 and above use the 64-bit field.
    // max_size=None lets the client accept the 1048577-character echo, and compression=None keeps
    // frames plain.
    const std::string script = R"(
import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], max_size=None, compression=None) as ws:
        for n in [1, 125, 126, 65535, 65536, 1048577]:
            text = "".join(chr(97 + i % 26) for i in range(n))
            await ws.send(text)
            back = await ws.recv()
            print(n, back == text)
        await ws.ping()
asyncio.run(main())
)";
    const auto result = runTool({kPython, "-c", script, "ws://127.0.0.1:" + std::to_string(port) + "/echo"});
    EXPECT_EQ(result.code, 0) << result.err;
    // One line per size, in order, each reporting that the echo matched.
    EXPECT_EQ(result.out, "1 True\n125 True\n126 True\n65535 True\n65536 True\n1048577 True\n");
}

TEST_F(HttpServer, WebSocketRefusesBadFrames)
{
    const std::string handshake = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // The Accept value follows from the fixed Sec-WebSocket-Key, so the whole 101 reply can be
    // compared exactly.
    const std::string accepted = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    struct Case {
        const char* name;
        std::string frame;
        std::string answer;
    } cases[] = {
        {"unmasked", std::string("\x81\x05hello", 7), std::string("\x88\x02\x03\xEA", 4)},
        {"above the channel limit", std::string("\x81\xFF\x00\x00\x00\x00\x00\x30\x00\x00" "abcd", 14), std::string("\x88\x02\x03\xF1", 4)},
        {"masked text is echoed", std::string("\x81\x82\x00\x00\x00\x00hi", 8), std::string("\x81\x02hi", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame goes out right behind the handshake and the send side is then closed. The
        // result must be the 101 reply plus exactly one answer frame, with nothing else before or
        // after.
        const std::string got = raw(handshake + c.frame);
        EXPECT_EQ(got, accepted + c.answer);
    }
}

TEST_F(HttpServer, ChannelsKeepTheirWorkersUpToTheCap)
{
    // Four workers: three may hold channels, one stays for requests.
    ASSERT_EQ(server->channelLimit(), 3u);
    const std::string hs = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    char buf[4096];
    // Connects, sends the handshake and returns the first chunk received, or an empty string if
    // none arrives in time. buf is shared by all calls.
    const auto upgrade = [&](Socket& s) {
        EXPECT_TRUE(s.connect("127.0.0.1", port));
        s.sendAll(hs.data(), hs.size());
        const int n = s.receiveWithin(buf, sizeof buf, 10000);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    std::vector<std::unique_ptr<Socket>> channels;
    // The three sockets stay alive in the vector, so each channel keeps its worker busy for the
    // rest of the test.
    for (int i = 0; i < 3; ++i) {
        channels.push_back(std::make_unique<Socket>());
        EXPECT_EQ(upgrade(*channels.back()).rfind("HTTP/1.1 101 ", 0), 0u) << i;
    }
    Socket past;
    // A fourth upgrade is refused with 503 rather than queued while the cap is reached.
    EXPECT_EQ(upgrade(past).rfind("HTTP/1.1 503 ", 0), 0u) << "past the cap";

    // The worker left over answers requests at once.
    EXPECT_EQ(raw("GET /app.js HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    channels[2]->shutdownSend(); // that channel ends and gives its place back
    bool again = false;
    // The freed place shows up only after the server sees the channel end. The loop retries up to
    // 200 times with 20 ms pauses, about 4 s in all, until an upgrade gets 101.
    for (int i = 0; i < 200 && !again; ++i) {
        Socket next;
        again = upgrade(next).rfind("HTTP/1.1 101 ", 0) == 0;
        if (!again)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again);
}

TEST_F(HttpServer, StopReturnsWithIdleClientsAndChannels)
{
    std::vector<std::unique_ptr<Socket>> clients;
    // Ten sockets connect without sending anything; only the first one is later upgraded.
    for (int i = 0; i < 10; ++i) { // more than workers + queue
        clients.push_back(std::make_unique<Socket>());
        ASSERT_TRUE(clients.back()->connect("127.0.0.1", port));
    }
    const std::string hs = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    clients[0]->sendAll(hs.data(), hs.size());
    char buf[256];
    ASSERT_GT(clients[0]->receiveWithin(buf, sizeof buf, 10000), 0); // the channel is open
    // stop runs on its own thread so a hang shows as a failed 10 s wait instead of a test that
    // never ends.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (auto& c : clients) {
        int n = 1;
        // Any bytes already sent are drained. The last read must then report close or error, which
        // shows that stop ended every connection, idle or channel.
        for (int i = 0; i < 100 && n > 0; ++i)
            n = c->receiveWithin(buf, sizeof buf, 10000);
        EXPECT_LE(n, 0);
    }
}

} // namespace
