// The Engine's "comm" group: its network objects in their fixed order, the
// web server with its routes and listeners, and the control transports
// stopped at shutdown.

#include <memory>
#include <string>

#include "engine/control/broadcaster_timer.h"
#include "engine/control/osc_listener.h"
#include "engine/control/tcp_cmd_server.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/jpath.h"
#include "network/comm/client_info_handler_list.h"
#include "network/eth/instance.h"
#include "network/http/conn.h"
#include "network/http/http_listeners.h"
#include "network/http/server.h"

namespace corvane {

// Builds the comm group's children in a fixed order and returns false only when there is no "comm"
// object. The eth instance comes first because the TCP and OSC starts below look it up as
// "comm.eth-instance" for their host addresses, and an OSC start without it fails.
bool Engine::start_comm()
{
    ScopeLog scope(this, "start_comm()");
    Obj* comm = findByPath("comm");
    if (comm == nullptr)
        return error("start_comm()> no comm");

    auto instance = std::make_unique<eth::Instance>(comm, "eth-instance");
    instance->init();
    auto* net = static_cast<eth::Instance*>(comm->appendChild(std::move(instance)));

    auto* server = static_cast<eth::http::Server*>(
        comm->appendChild(std::make_unique<eth::http::Server>(comm, "http-server")));

    auto* info = static_cast<comm::ClientInfoHandlerList*>(
        comm->appendChild(std::make_unique<comm::ClientInfoHandlerList>(comm, "info-handler")));
    // The info handler list calls getInfo() each time it asks this source, so it gets the status
    // of that moment rather than one taken here.
    info->setStatusSource([this] { return getInfo(); });

    // The control transports, each appended after its own start.
    auto tcp = std::make_unique<comm::TCPCmdServer>(comm, "tcp-cmd-server");
    tcp->start();
    comm->appendChild(std::move(tcp));
    auto osc = std::make_unique<comm::OSCListener>(comm, "osc-listener");
    osc->start();
    comm->appendChild(std::move(osc));
    auto broadcaster = std::make_unique<comm::BroadcasterTimer>(comm, "comm-broadcaster-timer");
    broadcaster->start();
    comm->appendChild(std::move(broadcaster));

    server->set("cor-server", "./html/", [this](eth::http::Conn& c) { return comm_WS_dispatch(c); });
    comm_registerRoutes(*server);

    // Without a configuration or its comm part the url stays empty, and HttpListeners::open
    // receives "".
    std::string url;
    if (const Config* config = getConfig(this))
        if (const config::Comm* c = config->getComm())
            url = c->getString("url", "");
    uiAddress = HttpListeners::open(*server, *net, url, this);

    // The UI address actually reached is recorded in last.json. Content that is not a JSON object
    // is replaced by an empty object so that "ui.url" can be set, and the other keys of an object
    // are kept.
    const std::filesystem::path lastFile = workFolder / "last.json";
    json last;
    nkx::jpath::loadFile(last, lastFile);
    if (!last.is_object())
        last = json::object();
    nkx::jpath::set(last, "ui.url", uiAddress);
    nkx::jpath::saveFile(last, lastFile);
    return true;
}

bool Engine::stop_comm()
{
    // Stops the three control transports in the reverse of their start order. Any transport not
    // found by name is skipped, and the result is true whenever comm exists.
    ScopeLog scope(this, "stop_comm()");
    Obj* comm = findByPath("comm");
    if (comm == nullptr)
        return error("stop_comm()> No comm");
    // The web server and the info clients keep serving until the process ends.
    if (auto* b = comm->findByPath<comm::BroadcasterTimer>("comm-broadcaster-timer"))
        b->stop();
    if (auto* o = comm->findByPath<comm::OSCListener>("osc-listener"))
        o->stop();
    if (auto* t = comm->findByPath<comm::TCPCmdServer>("tcp-cmd-server"))
        t->stop();
    return true;
}

} // namespace corvane
