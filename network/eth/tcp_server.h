#pragma once
// Accepts TCP connections on any number of addresses and runs a handler for
// each on one worker of a fixed pool (10 workers, 10 waiting by default). A
// connection keeps its worker while the handler runs; returning ends it.
//
// Staged (setStaged): a connection waits in the reception until the intake
// says its input holds work, takes a worker for the handler, and goes back
// to wait when the handler sets keep; idle clients then hold no worker.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/obj.h"
#include "network/eth/accept_pool.h"

namespace corvane::eth {

class TCPServer : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::eth::TCPServer", "class corvane::eth::TCPServer")

    using e_conn = eth::e_conn;
    using Handler = std::function<void(e_conn&)>;

    static constexpr size_t kWorkers = 10;

    TCPServer() = default;
    ~TCPServer() override;

    // Stores the handler and creates the worker pool. Always true.
    bool set(Handler handler, size_t workers = kWorkers, size_t queueLimit = 0);
    // The same behind a reception with this intake. Always true.
    bool setStaged(e_intake intake, Handler handler, size_t workers = kWorkers, size_t queueLimit = 0);
    // One more listener; error "Cannot listen {}:{}" and false on failure.
    bool start(const std::string& host, int port);
    void stop();

    std::vector<std::pair<std::string, int>> listenAddresses() const { return pool_.listenAddresses(); }

private:
    void connectionJob(e_conn& c);

    Handler handler_;
    AcceptPool pool_{this};
};

} // namespace corvane::eth
