/*
 * Keeps the connected info clients and runs each one on the worker that took it: handle() upgrades
 * the connection, lists the client, runs its push loop and then takes it out again. broadcast()
 * queues a text for every listed client under the list lock, and the shared Anchor lets other
 * threads reach broadcast only while the list exists.
 */
#include "network/comm/client_info_handler_list.h"

#include <algorithm>
#include <utility>

#include "network/eth/socket.h"
#include "network/http/conn.h"

namespace corvane::comm {

ClientInfoHandlerList::ClientInfoHandlerList(Obj* parent, std::string name)
    : Obj(parent, std::move(name)), anchor_(std::make_shared<Anchor>())
{
    // The anchor points back here until the destructor clears it.
    anchor_->list_ = this;
}

ClientInfoHandlerList::~ClientInfoHandlerList()
{
    {
        std::lock_guard lock(anchor_->lock_);
        // This is cleared first, under the anchor's lock, so an Anchor::broadcast either finishes
        // before destruction goes on or finds null.
        anchor_->list_ = nullptr;
    }
    std::lock_guard lock(listLock_);
    clients_.clear();
}

void ClientInfoHandlerList::setStatusSource(StatusSource status)
{
    std::lock_guard lock(listLock_);
    settings_.status = std::move(status);
}

void ClientInfoHandlerList::setSendTimeoutMs(int ms)
{
    std::lock_guard lock(listLock_);
    // Values below 1 become 1; for example, 0 or -5 gives 1 ms.
    settings_.sendTimeoutMs = std::max(ms, 1);
}

size_t ClientInfoHandlerList::clientCount() const
{
    std::lock_guard lock(listLock_);
    return clients_.size();
}

bool ClientInfoHandlerList::handle(eth::http::Conn& conn)
{
    if (!conn.upgradeWebSocket()) {
        if (eth::Socket* s = conn.socket())
            s->close();
        return false;
    }
    conn.setMaxFrameLength(eth::http::Conn::kShortTextFrame); // browsers send only short texts here
    ClientInfoHandler* client = nullptr;
    {
        std::lock_guard lock(listLock_);
        // Each client gets a copy of the settings as they are now; later setters do not reach
        // running clients.
        clients_.push_back(std::make_unique<ClientInfoHandler>(*this, conn, settings_));
        client = clients_.back().get();
    }
    // Blocks this worker until a send fails, without the list lock.
    const bool result = client->run();
    std::unique_ptr<ClientInfoHandler> done;
    {
        std::lock_guard lock(listLock_);
        const auto it = std::find_if(clients_.begin(), clients_.end(),
                                     [client](const auto& c) { return c.get() == client; });
        if (it != clients_.end()) {
            // The client is moved out under the lock and deleted when the function returns, so its
            // destructor, which may join the reader, never runs under listLock_.
            done = std::move(*it);
            clients_.erase(it);
        }
    }
    return result;
}

bool ClientInfoHandlerList::broadcast(const std::string& task)
{
    std::lock_guard lock(listLock_);
    for (const auto& c : clients_)
        c->queue(task);
    return true;
}

bool ClientInfoHandlerList::Anchor::broadcast(const std::string& task)
{
    std::lock_guard lock(lock_);
    if (list_)
        list_->broadcast(task);
    return true;
}

} // namespace corvane::comm
