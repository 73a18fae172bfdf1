// The service's network side: its listeners, net/info, wdog and the status
// channel.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "network/comm/client_info_handler_list.h"
#include "network/eth/instance.h"
#include "network/http/conn.h"
#include "network/http/http_listeners.h"
#include "network/http/server.h"
#include "platform/process/process_table.h"
#include "service/net_info.h"
#include "service/service.h"

namespace corvane {

namespace {

// Request text goes to the log with its control bytes written as \xNN, so
// a command cannot forge log lines.
std::string escaped(std::string_view text)
{
    // Example: "a\nb" becomes "a\x0Ab"; bytes from 0x80 up pass unchanged, so UTF-8 text stays
    // readable.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            out += fmt::format("\\x{:02X}", b);
        else
            out += c;
    }
    return out;
}

bool replyResponse(eth::http::Conn& conn, const std::string& text)
{
    // Every wdog reply is status 200 with {"response": text}; true tells the caller the request
    // was answered.
    conn.reply(200, nlohmann::json{{"response", text}}.dump(), "application/json");
    return true;
}

} // namespace

std::string Service::commUrl() const
{
    // Empty when there is no configuration, no comm section or no "url".
    if (const Config* config = getConfig(this))
        if (const config::Comm* comm = config->getComm())
            return comm->getString("url", "");
    return {};
}

bool Service::start_comm()
{
    ScopeLog scope(this, "start_comm()");
    // start creates "comm" before calling this; without it nothing is set up and the error is
    // returned.
    Obj* comm = findByPath("comm");
    if (comm == nullptr)
        return error("start_comm()> no comm");

    auto* net = comm->addChild<eth::Instance>("eth-instance");
    net->init();
    auto* server = comm->addChild<eth::http::Server>("http-server");

    // The list is built with "comm" as its parent and takes each status message from getStatus.
    infoClients_ = std::make_unique<comm::ClientInfoHandlerList>(comm, "info-handler");
    infoClients_->setStatusSource([this] { return getStatus(); });

    server->set(kServerName, kDocumentRoot, [this](eth::http::Conn& c) { return comm_pre_handler(c); });
    // The limits are copied, changed and set back, so only the body size differs from what the
    // server had.
    eth::http::RequestLimits limits = server->limits();
    limits.bodyBytes = kMaxBody;
    server->setLimits(limits);
    server->onPrefix("GET", "net/", [this](eth::http::Conn& c) { return comm_net_GET(c); });
    server->on("POST", "wdog", [this](eth::http::Conn& c) { return comm_wdog_POST(c); });

    const std::string url = commUrl();
    serviceUiAddress = HttpListeners::open(*server, *net, url, this, kFallbackServicePort, 1);
    const auto lines = HttpListeners::lines(url);
    playerUiAddress =
        fmt::format("http://{}:{}", "localhost", lines.empty() ? kFallbackPlayerPort : lines.front().port);
    return true;
}

bool Service::stop_comm()
{
    ScopeLog scope(this, "stop_comm()");
    return true;
}

bool Service::comm_pre_handler(eth::http::Conn& conn)
{
    // Only the path "info" goes to the status channel; every other request gets false here.
    return conn.path() == "info" && comm_info_WS(conn);
}

bool Service::comm_net_GET(eth::http::Conn& conn)
{
    // The route matches the prefix "net/", so pathRest is what follows it; only "info" is
    // answered, anything else gets 404.
    if (conn.pathRest() != "info") {
        conn.sendStatus(404);
        return true;
    }
    std::vector<std::string> hosts;
    if (const auto* net = findByPath<eth::Instance>("comm.eth-instance"))
        for (const eth::e_addr& a : net->hostAddresses())
            hosts.push_back(a.address);
    conn.reply(200, netInfo(commUrl(), hosts).dump(), "application/json");
    return true;
}

bool Service::comm_wdog_POST(eth::http::Conn& conn)
{
    // The connection hands the body on as C text, with its NUL.
    std::string text = conn.getBody();
    // Strips that NUL so the parser sees only the JSON text; an empty body stays empty and fails
    // to parse.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        error("parse at byte {}", e.byte);
        // A body that is not JSON is still answered with 200; only the response text tells of the
        // error.
        return replyResponse(conn, "ERROR / command=");
    }
    std::string command;
    // A body that is not an object, or whose command is missing or not a string, leaves command
    // empty and ends in the final OK.
    if (body.is_object())
        if (const auto it = body.find("command"); it != body.end() && it->is_string())
            command = it->get<std::string>();
    // "parameters" (a number or a text) belongs to the commands of the
    // front end; none of these uses it.
    log("wdog> cmd=[{}]", escaped(command));

    // op is a member pointer to start, restart or stop; false from it becomes status 500 instead
    // of the OK reply.
    auto player = [&](const char* line, bool (PlayerControl::*op)()) {
        log(line);
        if ((control.*op)())
            return replyResponse(conn, "OK");
        conn.sendStatus(500);
        return true;
    };
    if (command == "corvane:start")
        return player("wdog> Start corvane...", &PlayerControl::start);
    if (command == "corvane:restart")
        return player("wdog> Restart corvane...", &PlayerControl::restart);
    if (command == "corvane:stop")
        return player("wdog> Stop corvane...", &PlayerControl::stop);
    if (command == "vnc:start") {
        log("wdog> vnc:start");
        std::string why;
        // Started and Missing both answer OK; Refused and Failed log the reason VncServer gave and
        // answer 500.
        switch (VncServer::start(vncSettings(), why)) {
        case VncServer::Outcome::Started:
        case VncServer::Outcome::Missing:
            return replyResponse(conn, "OK");
        case VncServer::Outcome::Refused:
        case VncServer::Outcome::Failed:
            error("vnc:start> {}", why);
            conn.sendStatus(500);
            return true;
        }
    }
    if (command == "vnc:restart") {
        log("wdog> vnc:restart");
        return replyResponse(conn, "OK");
    }
    if (command == "vnc:stop") {
        log("wdog> vnc:stop");
        VncServer::stop(vncSettings());
        return replyResponse(conn, "OK");
    }
    return replyResponse(conn, "OK");
}

bool Service::comm_info_WS(eth::http::Conn& conn)
{
    // False before start_comm has made the list.
    return infoClients_ != nullptr && infoClients_->handle(conn);
}

size_t Service::statusClients() const
{
    return infoClients_ != nullptr ? infoClients_->clientCount() : 0;
}

nlohmann::json Service::getStatus() const
{
    auto state = [](bool on) { return on ? "online" : "offline"; };
    // Both questions in one walk of the process list.
    const std::vector<bool> runs =
        platform::process::otherProcessesRun({PlayerControl::kPlayerName, vncProgram.filename().string()});
    // The results come in the order of the names given: runs[0] for the player, runs[1] for the
    // VNC program's file name; status_service is online because the service itself answers.
    return {{"status_corvane", state(runs[0])}, {"status_service", "online"}, {"status_vnc", state(runs[1])}};
}

VncServer::e_settings Service::vncSettings() const
{
    // Read from the configuration on each call, so a changed setting applies to the next vnc
    // command.
    return VncServer::settingsFrom(getConfig(this), workPath, vncProgram);
}

} // namespace corvane
