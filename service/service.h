#pragma once

// corvane::Service: the one object of Corvane2 Service and the root of its
// object tree.
//
//   service                    corvane::Service
//   service.config             corvane::Config, loaded from the work path
//   service.comm               corvane::Group (start)
//   service.comm.eth-instance  corvane::eth::Instance (start_comm)
//   service.comm.http-server   corvane::eth::http::Server (start_comm)
//
// The HTTP server "cor-service-server" listens on each port of the comm
// setting "url" plus one and answers:
//   GET  net/info   where the player and the service are reached (net_info.h)
//   POST wdog       {"command": "corvane:start" | "corvane:restart" |
//                    "corvane:stop" | "vnc:start" | "vnc:stop" | "vnc:restart"}
//   WebSocket info  {"status_corvane", "status_service", "status_vnc"} every 50 ms
//   static files    ./html/corvane_service/
// A POST or a channel opened from a foreign Origin is refused (403) by the
// server before it reaches these.
//
// Threads: the main thread runs the window loop and the tray; the server's
// workers run the routes and the status channels; the automatic start and a
// restart chosen from the tray have a thread each, joined by shutdown().

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/obj.h"
#include "service/player_control.h"
#include "service/vnc_server.h"

namespace corvane {

namespace comm {
class ClientInfoHandlerList;
}
namespace eth::http {
class Conn;
}

class Service : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::Service", "class corvane::Obj")

    static constexpr const char* kServerName = "cor-service-server";
    static constexpr const char* kDocumentRoot = "./html/corvane_service/";
    static constexpr int kFallbackPlayerPort = 80;
    static constexpr int kFallbackServicePort = 81;
    // Largest request body: the API takes only small commands.
    static constexpr uint64_t kMaxBody = 64 * 1024;

    // Creates "config" and loads it from the work path (missing files are
    // written with their defaults).
    Service(std::string name, std::filesystem::path workPath);
    ~Service() override;

    // Creates "comm", runs start_comm, starts the automatic start thread and
    // sets the running flag. True.
    bool start();
    bool start_comm();
    // Nothing is stopped: the HTTP server serves until the process ends.
    bool stop_comm();
    // Before the service quits: lets the automatic start finish, cuts a
    // restart's wait short, refuses further player starts and joins the
    // tray's restart.
    void shutdown();

    // The tray's restart runs on a thread of its own (it may wait 20 s);
    // false when one still runs.
    bool restartInBackground();

    // ---- the HTTP API ----
    bool comm_pre_handler(eth::http::Conn& conn);
    bool comm_net_GET(eth::http::Conn& conn);
    bool comm_wdog_POST(eth::http::Conn& conn);
    bool comm_info_WS(eth::http::Conn& conn);
    // The status message of the info channel.
    nlohmann::json getStatus() const;
    // Browsers on the info channel now.
    size_t statusClients() const;

    // The VNC server's settings from the configuration now.
    VncServer::e_settings vncSettings() const;

    // 1 while the window loop is to run.
    std::atomic<std::int32_t> running{0};
    const std::filesystem::path workPath;
    // "http://localhost:<port>", set by start_comm, read by the tray.
    std::string playerUiAddress;
    std::string serviceUiAddress;

    PlayerControl control;
    // The VNC server program (tests put another there).
    std::filesystem::path vncProgram = VncServer::kProgram;

private:
    void runAutostart();
    std::string commUrl() const;

    std::thread autostart_;
    std::thread trayRestart_;
    std::atomic<bool> trayRestartBusy_{false};
    std::unique_ptr<comm::ClientInfoHandlerList> infoClients_;
};

// The process's one Service: "service" with the work path <Documents>/Corvane2
// (the relative path Corvane2 when there is no Documents folder), built on
// first use.
Service& service();
std::filesystem::path serviceWorkPath();

// The player control of the process's Service.
bool corvane_start();
bool corvane_restart();
bool corvane_stop();
// The automatic start: starts the player when the start-up configuration's
// "show-mode" is on and no player runs.
void corvane_autostart(const Config& config);

} // namespace corvane
