// The route table of the web API: every route of the player's web server
// with the Engine operation that serves it, in registration order.
// No prefix routes are registered.

#include "engine/engine.h"
#include "network/http/conn.h"
#include "network/http/server.h"

namespace corvane {

namespace {

struct e_route {
    const char* method;
    const char* path;
    bool (Engine::*handler)(eth::http::Conn&);
};

const e_route kRoutes[] = {
    {"GET", "cmd", &Engine::comm_cmd_GET},
    {"POST", "cmd", &Engine::comm_cmd_POST},
    {"GET", "data", &Engine::comm_data_GET},
    {"POST", "data", &Engine::comm_data_POST},
    {"GET", "op/filesys", &Engine::comm_filesys_GET},
    {"GET", "perf", &Engine::comm_perf_GET},
    {"POST", "perf", &Engine::comm_perf_POST},
    {"GET", "project", &Engine::comm_project_GET},
    {"POST", "project", &Engine::comm_project_POST},
    {"GET", "target", &Engine::comm_target_GET},
    {"POST", "target", &Engine::comm_target_POST},
};

} // namespace

void Engine::comm_registerRoutes(eth::http::Server& server)
{
    for (const e_route& r : kRoutes) {
        const auto handler = r.handler;
        server.on(r.method, r.path, [this, handler](eth::http::Conn& c) { return (this->*handler)(c); });
    }
}

} // namespace corvane
