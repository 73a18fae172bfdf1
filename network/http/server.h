#pragma once
// The web server: listens on the addresses of the "url" setting, runs one
// request per connection on a pool of 30 workers, serves static files from
// a document root and calls registered routes. A pre-handler set by the
// owner turns some paths into WebSocket channels, which keep their worker
// until the socket ends.
//
// A connection takes a worker only once its whole request has arrived: heads
// and bodies are read by the pool's reception (one event loop for every
// waiting connection) within one total deadline and the body limit of the
// route they name; an open channel keeps its worker, but at most
// channelLimit() channels are open at once, so workers always remain for
// requests.
//
// Dispatch, in order: refused requests get their status; a Host that names
// no name of this machine gets 403, so does a POST or a WebSocket upgrade
// whose Origin names none (host_gate.h); an upgrade past the channel cap
// gets 503; the pre-handler; for an empty GET path index.html, then
// index.htm; a static file of that path; the exact route; every matching
// prefix route; 404 when nothing answered true. A handler that throws
// before it replied gets 500. Routes and the pre-handler are set before the
// first start() and only read afterwards.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/obj.h"
#include "network/eth/accept_pool.h"
#include "network/http/conn.h"
#include "network/http/host_gate.h"
#include "network/http/request.h"

namespace corvane::eth::http {

class Server : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::eth::http::Server", "class corvane::eth::http::Server")

    using e_conn = eth::e_conn;
    using Handler = std::function<bool(Conn&)>;

    static constexpr size_t kWorkers = 30;
    // Body limit of a route unless it names its own: the web API's JSON
    // bodies are small.
    static constexpr uint64_t kRouteBodyBytes = 1024 * 1024;
    // Body limit of a request that no route takes.
    static constexpr uint64_t kUnroutedBodyBytes = 64 * 1024;
    // Connections whose request has not arrived yet, at most.
    static constexpr size_t kWaitingLimit = 512;

    Server(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
    ~Server() override;

    // Name (the "Server:" header reads "<name>/0.1"), document root and
    // pre-handler (may be empty); creates the worker pool. Always true.
    bool set(const std::string& name, const std::filesystem::path& documentRoot, Handler preHandler,
             size_t workers = kWorkers, size_t queueLimit = 0);
    // bodyLimit: the largest body the route takes (413 above it), never
    // more than limits().bodyBytes.
    void on(const std::string& method, const std::string& path, Handler handler,
            uint64_t bodyLimit = kRouteBodyBytes);
    void onPrefix(const std::string& method, const std::string& prefix, Handler handler,
                  uint64_t bodyLimit = kRouteBodyBytes);
    // One more listener; error "Cannot listen {}:{}" and false on failure.
    bool start(const std::string& host, int port);
    void stop();

    // Bounds and read timeout applied to every request.
    void setLimits(const RequestLimits& limits);
    RequestLimits limits() const;
    // The body limit of a request for this method and path.
    uint64_t bodyLimitFor(const std::string& method, const std::string& path) const;

    // Names besides this machine's that Host and Origin may give, one per
    // line, read on every request (the player's comm setting "http-hosts").
    void setExtraHosts(HostGate::ExtraNames names) { hostGate_.setExtraNames(std::move(names)); }
    const HostGate& hostGate() const { return hostGate_; }

    // Open channels at once: by default all workers but a third of them
    // (at most 10 kept for requests). An upgrade past it gets 503.
    size_t channelLimit() const { return channelLimit_.load(); }
    void setChannelLimit(size_t n) { channelLimit_ = n; }
    size_t openChannels() const { return channels_.load(); }

    const std::string& serverName() const { return serverName_; }
    const std::filesystem::path& documentRoot() const { return documentRoot_; }
    // Its canonical form when set() found it; empty otherwise.
    const std::filesystem::path& documentRootReal() const { return documentRootReal_; }
    std::vector<std::pair<std::string, int>> listenAddresses() const { return pool_.listenAddresses(); }

    // The whole exchange on one accepted connection (a worker's job).
    void handleConnection(e_conn& c);

private:
    struct e_intake_http;
    bool dispatch(Conn& conn);
    // The reception's look at a waiting connection's input.
    eth::e_verdict takeInput(e_conn& c, const uint8_t* data, size_t n);
    // Runs a route or the pre-handler. One that throws is logged and, when
    // it had not replied yet, answered with 500; either way the request
    // ends there.
    bool run(const Handler& handler, Conn& conn);

    std::string serverName_;
    std::filesystem::path documentRoot_;
    std::filesystem::path documentRootReal_;
    Handler preHandler_;
    std::map<std::string, std::map<std::string, Handler>> routes_;
    std::map<std::string, std::map<std::string, Handler>> prefixRoutes_;
    std::map<std::string, std::map<std::string, uint64_t>> bodyLimits_;       // of exact routes
    std::map<std::string, std::map<std::string, uint64_t>> prefixBodyLimits_; // of prefix routes
    HostGate hostGate_;
    std::atomic<size_t> channelLimit_{0};
    std::atomic<size_t> channels_{0}; // open upgrades
    mutable std::mutex limitsMutex_; // guards limits_ (tests change them while serving)
    RequestLimits limits_;
    AcceptPool pool_{this};
};

} // namespace corvane::eth::http
