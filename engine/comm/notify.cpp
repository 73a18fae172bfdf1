// Events for the browser: queued for every "info" client and carried by its
// next status push.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "network/comm/client_info_handler_list.h"

namespace corvane {

bool Engine::notify(const std::string& event, int delayMs)
{
    auto* list = findByPath<comm::ClientInfoHandlerList>("comm.info-handler");
    if (list == nullptr)
        return true;
    if (delayMs <= 0) {
        list->broadcast(event);
        return true;
    }
    // The one-shot thread holds the list's anchor, not the list or the
    // Engine: when they are gone by the time it wakes, it does nothing.
    std::thread([anchor = list->anchor(), event, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        anchor->broadcast(event);
    }).detach();
    return true;
}

} // namespace corvane
