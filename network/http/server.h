#pragma once
// The web server: listens on the addresses of the "url" setting, runs one
// request per connection on a pool of 30 workers, serves static files from
// a document root and calls registered routes. A pre-handler set by the
// owner turns some paths into WebSocket channels, which keep their worker
// until the socket ends.
//
// Dispatch, in order: refused requests get their status; a POST or a
// WebSocket upgrade from a foreign Origin gets 403; the pre-handler; for an
// empty GET path index.html, then index.htm; a static file of that path; the
// exact route; every matching prefix route; 404 when nothing answered true.
// A handler that throws before it replied gets 500.
// Routes and the pre-handler are set before the first start() and only read
// afterwards.

#include <cstddef>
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
#include "network/http/request.h"

namespace corvane::eth::http {

class Server : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::eth::http::Server", "class corvane::eth::http::Server")

    using e_conn = eth::e_conn;
    using Handler = std::function<bool(Conn&)>;

    static constexpr size_t kWorkers = 30;

    Server(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
    ~Server() override;

    // Name (the "Server:" header reads "<name>/0.1"), document root and
    // pre-handler (may be empty); creates the worker pool. Always true.
    bool set(const std::string& name, const std::filesystem::path& documentRoot, Handler preHandler,
             size_t workers = kWorkers, size_t queueLimit = 0);
    void on(const std::string& method, const std::string& path, Handler handler);
    void onPrefix(const std::string& method, const std::string& prefix, Handler handler);
    // One more listener; error "Cannot listen {}:{}" and false on failure.
    bool start(const std::string& host, int port);
    void stop();

    // Bounds and read timeout applied to every request.
    void setLimits(const RequestLimits& limits);
    RequestLimits limits() const;

    const std::string& serverName() const { return serverName_; }
    const std::filesystem::path& documentRoot() const { return documentRoot_; }
    std::vector<std::pair<std::string, int>> listenAddresses() const { return pool_.listenAddresses(); }

    // The whole exchange on one accepted connection (a worker's job).
    void handleConnection(e_conn& c);

    // Whether a request with this Origin header may reach the API: no
    // Origin, or one whose host:port equals the Host header's.
    static bool sameOrigin(std::string_view origin, std::string_view host);

private:
    bool dispatch(Conn& conn);
    // Runs a route or the pre-handler. One that throws is logged and, when
    // it had not replied yet, answered with 500; either way the request
    // ends there.
    bool run(const Handler& handler, Conn& conn);

    std::string serverName_;
    std::filesystem::path documentRoot_;
    Handler preHandler_;
    std::map<std::string, std::map<std::string, Handler>> routes_;
    std::map<std::string, std::map<std::string, Handler>> prefixRoutes_;
    mutable std::mutex limitsMutex_; // guards limits_ (tests change them while serving)
    RequestLimits limits_;
    AcceptPool pool_{this};
};

} // namespace corvane::eth::http
