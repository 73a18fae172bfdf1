// The web server's pre-handler: the WebSocket channels, chosen by their
// exact path before any static file or route.

#include <mutex>

#include "engine/engine.h"
#include "network/comm/client_info_handler_list.h"
#include "network/http/conn.h"

namespace corvane {

bool Engine::comm_WS_dispatch(eth::http::Conn& conn)
{
    const std::string& path = conn.path();
    if (path == "filetransfer")
        return comm_file_transfer_WS(conn);
    if (path == "info") {
        comm::ClientInfoHandlerList* list = nullptr;
        {
            // The tree is walked under the render lock; the channel runs
            // without it. The list outlives every worker of the server.
            std::lock_guard lock(renderLock);
            list = findByPath<comm::ClientInfoHandlerList>("comm.info-handler");
        }
        return list != nullptr && list->handle(conn);
    }
    if (path == "perf")
        return comm_perf_WS(conn);
    return false;
}

} // namespace corvane
