// Events for the browser: queued for every "info" client and carried by its
// next status push.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "network/comm/client_info_handler_list.h"

namespace corvane {

bool Engine::notify(const std::string& event, int delayMs)
{
    // The lookup walks the tree under the render lock, so a caller must not
    // hold that lock.
    std::shared_ptr<comm::ClientInfoHandlerList::Anchor> anchor;
    {
        std::lock_guard lock(renderLock);
        if (auto* list = findByPath<comm::ClientInfoHandlerList>("comm.info-handler"))
            anchor = list->anchor();
    }
    if (!anchor)
        return true;
    if (delayMs <= 0) {
        anchor->broadcast(event);
        return true;
    }
    // The one-shot thread holds the list's anchor, not the list or the
    // Engine: when they are gone by the time it wakes, it does nothing.
    std::thread([anchor = std::move(anchor), event, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        anchor->broadcast(event);
    }).detach();
    return true;
}

} // namespace corvane
