// Which Host and Origin headers reach the web server's routes and channels,
// over real sockets on 127.0.0.1: a page on another name that resolves to
// the player (DNS rebinding) is refused; the names of this machine and the
// ones the owner adds pass.
// ctest-labels: threads
#include "network/eth/socket.h"
#include "network/http/conn.h"
#include "network/http/server.h"
#include "support/net_tool.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using corvane::eth::Socket;
using corvane::eth::http::Conn;
using corvane::eth::http::Server;

namespace {

// Reads the name with gethostname into a zeroed buffer and passes one byte less than its size, so
// the last byte stays zero and the string ends even if the name is cut.
std::string machineName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Asks the resolver for the canonical name of machineName(). It returns "" when the lookup fails
// or gives no canonical name, and the test then leaves that case out.
std::string canonicalName()
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    std::string out;
    // The result list is freed only when getaddrinfo succeeded and set res, the only case where
    // there is a list to free.
    if (::getaddrinfo(machineName().c_str(), nullptr, &hints, &res) == 0 && res) {
        if (res->ai_canonname)
            out = res->ai_canonname;
        ::freeaddrinfo(res);
    }
    return out;
}

// An IPv4 address of an interface other than loopback; "" when none.
std::string interfaceAddress()
{
    ifaddrs* list = nullptr;
    std::string out;
    if (::getifaddrs(&list) != 0)
        return out;
    // The out.empty() test stops the walk at the first address that qualifies, so only one address
    // is returned.
    for (ifaddrs* i = list; i && out.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        out = text;
    }
    ::freeifaddrs(list);
    return out;
}

// Each test gets a fresh server with one pre-handler channel ("echo"), GET and POST routes on
// "cmd" and a setting of extra names, plus a helper that returns only the status line of a raw
// request.
class HostGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<Server>(nullptr, "http-server");
        // Paths other than echo, and echo requests that fail to upgrade, return false so the
        // routes get them. An upgraded echo reads frames until the peer goes away, then returns
        // true.
        server->set("cor-server", "/nonexistent-root", [](Conn& c) {
            if (c.path() != "echo" || !c.upgradeWebSocket())
                return false;
            Conn::e_frame frame;
            while (c.readFrame(frame)) {
            }
            return true;
        }, 4);
        server->on("GET", "cmd", [](Conn& c) { return c.reply(200, "get", "text/plain"); });
        // As delete-file would: a POST that changes something.
        server->on("POST", "cmd", [this](Conn& c) {
            ++posts;
            return c.reply(200, "done", "text/plain");
        });
        // The setting is deliberately untidy: CRLF and bare LF, an empty line, surrounding spaces
        // and mixed case. The cases for show.example and stage-pc.EXAMPLE.org expect 200, so the
        // server must split on line ends, trim and compare without case.
        server->setExtraHosts([] { return std::string("show.example\r\n\n  Stage-PC.example.org  \n"); });
        port = corvane::test::freePort();
        ASSERT_TRUE(server->start("127.0.0.1", port));
    }

    std::string status(const std::string& request)
    {
        Socket s;
        EXPECT_TRUE(s.connect("127.0.0.1", port));
        s.sendAll(request.data(), request.size());
        // Half-closing the send side lets the server reach end of input right after the request
        // instead of waiting for more bytes.
        s.shutdownSend();
        std::string got;
        char buf[1024];
        // Reads at most 100 times, each waiting up to 10000, and stops once a CRLF has arrived. If
        // nothing comes back, the result is "".
        for (int i = 0; i < 100 && got.find("\r\n") == std::string::npos; ++i) {
            const int n = s.receiveWithin(buf, sizeof buf, 10000);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got.substr(0, got.find("\r\n"));
    }

    std::unique_ptr<Server> server;
    // This is atomic because the POST handler increments it on a server worker thread while the
    // test body reads it.
    std::atomic<int> posts{0};
    int port = 0;
};

TEST_F(HostGate, HostAndOriginTable)
{
    const std::string p = ":" + std::to_string(port);
    const std::string name = machineName();
    const std::string canonical = canonicalName();
    const std::string address = interfaceAddress();
    const std::string ok = "HTTP/1.1 200 OK", forbidden = "HTTP/1.1 403 Forbidden";
    const std::string upgraded = "HTTP/1.1 101 Switching Protocols";

    struct Case {
        std::string name;
        std::string method;   // GET, POST or WS (an upgrade)
        std::string host;     // "-": no Host header
        std::string origin;   // "": no Origin header
        std::string status;
    };
    std::vector<Case> cases = {
        {"DNS rebinding: the attacker's name in Host and Origin", "POST", "evil.example" + p, "http://evil.example" + p, forbidden},
        {"foreign Host on a GET", "GET", "evil.example" + p, "", forbidden},
        {"foreign Host on a channel", "WS", "evil.example" + p, "", forbidden},
        {"a name that only begins like ours", "GET", "localhost.evil.example" + p, "", forbidden},
        {"an IP that only begins like ours", "GET", "127.0.0.1.evil.example" + p, "", forbidden},
        {"an address of another machine", "GET", "192.0.2.7" + p, "", forbidden},
        {"loopback address", "POST", "127.0.0.1" + p, "", ok},
        {"loopback address without port", "GET", "127.0.0.1", "", ok},
        {"other loopback address", "GET", "127.4.5.6" + p, "", ok},
        {"IPv6 loopback", "GET", "[::1]" + p, "", ok},
        {"localhost", "POST", "localhost" + p, "", ok},
        {"localhost in capitals", "GET", "LOCALHOST" + p, "", ok},
        {"the host name", "GET", name + p, "", ok},
        {"the host name with .local", "GET", name + ".local" + p, "", ok},
        {"a name from the setting", "POST", "show.example" + p, "", ok},
        {"a name from the setting, any case", "GET", "stage-pc.EXAMPLE.org", "", ok},
        {"no Host header (scripts, HTTP/1.0)", "POST", "-", "", ok},
        {"Origin of this machine on another port", "POST", "127.0.0.1" + p, "http://localhost:9", ok},
        {"Origin of the same page", "POST", "localhost" + p, "http://localhost" + p, ok},
        {"Origin of a name from the setting", "POST", "127.0.0.1" + p, "https://show.example", ok},
        {"foreign Origin on a POST", "POST", "127.0.0.1" + p, "http://evil.example" + p, forbidden},
        {"opaque Origin on a POST", "POST", "127.0.0.1" + p, "null", forbidden},
        {"foreign Origin on a GET is only a read", "GET", "127.0.0.1" + p, "http://evil.example", ok},
        {"foreign Origin on a channel", "WS", "127.0.0.1" + p, "http://evil.example", forbidden},
        {"channel from this machine's page", "WS", "localhost" + p, "http://localhost" + p, upgraded},
    };
    // The canonical-name case is added only when the resolver gave one.
    if (!canonical.empty())
        cases.push_back({"the canonical name", "GET", canonical + p, "", ok});
    // This case needs an IPv4 interface other than loopback. It sends the same address as both
    // Host and Origin.
    if (!address.empty())
        cases.push_back({"an address of this machine", "POST", address + p, "http://" + address + p, ok});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // WS cases go to /echo, where the pre-handler upgrades. GET and POST go to the cmd routes.
        std::string req = (c.method == "POST" ? "POST /cmd" : c.method == "GET" ? "GET /cmd" : "GET /echo");
        req += " HTTP/1.1\r\n";
        if (c.host != "-")
            req += "Host: " + c.host + "\r\n";
        if (!c.origin.empty())
            req += "Origin: " + c.origin + "\r\n";
        if (c.method == "WS")
            req += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        // The two-byte body "{}" matches the Content-Length of 2, so the server has a complete
        // POST to route.
        if (c.method == "POST")
            req += "Content-Length: 2\r\n\r\n{}";
        else
            req += "\r\n";
        const int before = posts.load();
        EXPECT_EQ(status(req), c.status);
        if (c.method == "POST") {
            // A refused POST must leave the count unchanged, so the Host and Origin check runs
            // before the handler. An allowed one must raise it by exactly one.
            EXPECT_EQ(posts.load() - before, c.status == ok ? 1 : 0) << "the route ran only when allowed";
        }
    }
}

} // namespace
