// The route table of the web API: every route of the player's web server
// with the Engine operation that serves it, in registration order. A route
// joins this table when its handler exists; until then its path answers
// 404. The full table:
//   GET cmd, POST cmd, GET data, POST data, GET op/filesys, GET perf,
//   POST perf, GET project, POST project, GET target, POST target.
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
    {"GET", "perf", &Engine::comm_perf_GET},
    {"POST", "perf", &Engine::comm_perf_POST},
    {"GET", "project", &Engine::comm_project_GET},
    {"POST", "project", &Engine::comm_project_POST},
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
