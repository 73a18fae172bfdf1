#pragma once
// The comm child "info-handler": every browser connected to the "info"
// WebSocket, and the one place events are handed to all of them.
//
// Lock order: the list lock, then a client's queue lock (broadcast). handle()
// takes the list lock only to add and to remove its client, never while the
// client runs, and removes it before deleting it, so broadcast never reaches
// a deleted client.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/obj.h"
#include "network/comm/client_info_handler.h"

namespace corvane::eth::http {
class Conn;
}

namespace corvane::comm {

class ClientInfoHandlerList : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::comm::ClientInfoHandlerList", "class corvane::Obj")

    using StatusSource = ClientInfoHandler::StatusSource;

    ClientInfoHandlerList(Obj* parent, std::string name);
    ~ClientInfoHandlerList() override;

    // What each push sends (the Engine's status); without one a push is
    // "null". Read when a client starts.
    void setStatusSource(StatusSource status);
    // How long one push may block on a client that stopped reading.
    void setSendTimeoutMs(int ms);

    // Upgrades the connection and runs one client on this worker until its
    // channel ends. False (socket closed) when the handshake fails.
    bool handle(eth::http::Conn& conn);

    // Queues the text for every connected client. Always true.
    bool broadcast(const std::string& task);

    size_t clientCount() const;

    // Lets a thread that may outlive this object (a delayed event) reach it
    // safely: the anchor's broadcast does nothing once the list is gone.
    class Anchor {
    public:
        bool broadcast(const std::string& task);

    private:
        friend class ClientInfoHandlerList;
        std::mutex lock_; // guards list_
        ClientInfoHandlerList* list_ = nullptr;
    };
    std::shared_ptr<Anchor> anchor() const { return anchor_; }

private:
    mutable std::mutex listLock_; // guards clients_ and settings_
    std::vector<std::unique_ptr<ClientInfoHandler>> clients_;
    ClientInfoHandler::e_settings settings_;
    std::shared_ptr<Anchor> anchor_;
};

} // namespace corvane::comm
