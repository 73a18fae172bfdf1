/*
 * Gathers the communication settings into a CommSummary under the render lock. These are the host
 * addresses, the HTTP, OSC and TCP listen addresses, the OSC prefix and the OSC send targets.
 * text() formats them as tab-indented lines under titles, and sysinfo() formats them as one
 * collapse-section JSON entry. collect has to succeed before either formatter holds anything.
 */
#include "webapi/comm_summary.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "engine/control/osc_listener.h"
#include "engine/control/tcp_cmd_server.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/str.h"
#include "network/eth/instance.h"
#include "network/http/server.h"

namespace corvane::webapi {

using json = nlohmann::json;

namespace {

// Formats each address pair as "host:port", keeping the order of the pairs.
std::vector<std::string> hostPorts(const std::vector<std::pair<std::string, int>>& addresses)
{
    std::vector<std::string> out;
    for (const auto& [host, port] : addresses)
        out.push_back(fmt::format("{}:{}", host, port));
    return out;
}

// The title carries its own newline, and each line follows it as one tab-indented line.
void appendLines(std::string& text, const char* title, const std::vector<std::string>& lines)
{
    text += title;
    for (const std::string& l : lines)
        text += fmt::format("\t{}\n", l);
}

// "items" is left out when the list is empty, so such an entry has only a title.
json entry(const char* title, const std::vector<std::string>& items)
{
    json e = json::object();
    e["title"] = title;
    if (!items.empty())
        e["items"] = items;
    return e;
}

} // namespace

// Keeps only the first two ':'-separated fields of the line, with the second one converted by
// toInt.
std::string CommSummary::sendTarget(const std::string& expandedLine)
{
    const nkx::str::Tokens tokens(expandedLine, ':');
    return fmt::format("{}:{}", tokens.at(0), tokens.toInt(1));
}

bool CommSummary::collect(Engine& engine, CommSummary& out)
{
    // The lock is held for the whole collection, so all the objects found below are read while it
    // is held.
    std::lock_guard lock(engine.renderLock);
    const Obj* group = engine.findByPath("comm");
    if (group == nullptr)
        return false;
    const auto* instance = group->findByPath<eth::Instance>("eth-instance");
    const auto* http = group->findByPath<eth::http::Server>("http-server");
    const auto* tcp = group->findByPath<comm::TCPCmdServer>("tcp-cmd-server");
    const auto* osc = group->findByPath<comm::OSCListener>("osc-listener");
    const Config* config = getConfig(&engine);
    const config::Comm* settings = config != nullptr ? config->getComm() : nullptr;
    // If any one of the five is absent, collect returns false, and the callers in the cmd route
    // then reply 500.
    if (instance == nullptr || http == nullptr || tcp == nullptr || osc == nullptr || settings == nullptr)
        return false;

    // The output is reset so that nothing from an earlier collect remains.
    out = CommSummary();
    for (const eth::e_addr& a : instance->hostAddresses())
        out.hostAddresses.push_back(a.address);
    out.http = hostPorts(http->listenAddresses());
    out.oscPrefix = settings->getString("osc-prefix", "");
    out.oscListen = hostPorts(osc->listenAddresses());
    const std::string send = settings->getString("osc-send", "");
    // Walks "osc-send" line by line and skips empty lines. For example, "a:1\n\nb:2" gives two
    // targets.
    size_t begin = 0;
    while (begin < send.size()) {
        size_t end = send.find('\n', begin);
        if (end == std::string::npos)
            end = send.size();
        const std::string line = send.substr(begin, end - begin);
        if (!line.empty())
            out.oscSend.push_back(sendTarget(engine.expandVar(line, true)));
        // When the last line has no newline, end equals the size, so begin moves past the end and
        // the loop stops.
        begin = end + 1;
    }
    out.tcp = hostPorts(tcp->listenAddresses());
    return true;
}

std::string CommSummary::text() const
{
    std::string t = "Communications\n";
    appendLines(t, "Local IPs:\n", hostAddresses);
    appendLines(t, "HTTP server:\n", http);
    // The prefix is wrapped as a one-item list, so it always gives one line, even when it is
    // empty.
    appendLines(t, "OSC prefix:\n", {oscPrefix});
    appendLines(t, "OSC Listen:\n", oscListen);
    appendLines(t, "OSC Send:\n", oscSend);
    appendLines(t, "TCP Server:\n", tcp);
    return t;
}

json CommSummary::sysinfo() const
{
    json items = json::array({entry("Local IPs", hostAddresses), entry("HTTP Server", http),
                              entry("OSC Prefix", {oscPrefix}), entry("OSC Listener", oscListen),
                              entry("OSC Send", oscSend), entry("TCP Server", tcp)});
    json section = json::object();
    section["title"] = "communications";
    section["type"] = "collapse-section";
    section["items"] = std::move(items);
    return json::array({std::move(section)});
}

} // namespace corvane::webapi
