/*
 * Turns the newline-separated "url" setting into host and port entries and starts the server's
 * listeners from them. lines() does the parsing. open() walks the entries: it starts a localhost
 * listener at each entry's shifted port, then one on the named host, or for "*" one on every host
 * address of the instance, and logs failed host starts on logOwner. The UI address is taken from
 * the first entry.
 */
#include "network/http/http_listeners.h"

#include <fmt/format.h>

#include "foundation/nkx/str.h"
#include "foundation/obj.h"
#include "network/eth/instance.h"
#include "network/eth/listen_list.h"
#include "network/http/server.h"

namespace corvane {

namespace {

std::string uiAddress(int port) { return fmt::format("http://{}:{}", "localhost", port); }

} // namespace

std::vector<HttpListeners::e_line> HttpListeners::lines(const std::string& url)
{
    std::vector<e_line> out;
    size_t begin = 0;
    while (begin < url.size()) {
        size_t end = url.find('\n', begin);
        if (end == std::string::npos)
            end = url.size();
        const std::string line = url.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty())
            continue;

        std::vector<std::string> parts;
        nkx::str::split(line, parts, ':');
        e_line entry;
        entry.host = parts.empty() ? std::string() : parts[0];
        entry.port = parts.size() > 1 ? eth::parsePort(parts[1]) : 0;
        out.push_back(std::move(entry));
    }
    return out;
}

std::string HttpListeners::open(eth::http::Server& server, const eth::Instance& instance, const std::string& url,
                                const Obj* logOwner, int fallbackPort, int portOffset)
{
    std::string ui;
    for (const e_line& line : lines(url)) {
        // The offset shifts every entry alike: with portOffset 1, the entry "*:8080" listens at
        // 8081 on localhost and on each host address.
        const int port = line.port + portOffset;
        server.start("localhost", port);
        if (ui.empty())
            ui = uiAddress(port);

        if (line.host == "*") {
            for (const eth::e_addr& a : instance.hostAddresses())
                if (!server.start(a.address, port))
                    Obj::error(logOwner, "HTTP Cannot serve on ({}:{})", a.address, port);
        } else if (!server.start(line.host, port)) {
            Obj::error(logOwner, "HTTP Cannot serve on ({}:{})", line.host, port);
        }
    }
    // The fallback applies only when the server reports no listen address at all, for example an
    // empty setting on a server not yet listening.
    if (server.listenAddresses().empty()) {
        server.start("localhost", fallbackPort);
        if (ui.empty())
            ui = uiAddress(fallbackPort);
    }
    return ui;
}

} // namespace corvane
