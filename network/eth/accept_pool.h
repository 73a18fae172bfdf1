#pragma once
// The listener, queue, worker and stop core shared by the TCP server and the
// HTTP server: one accept thread per listening address, a bounded FIFO of
// accepted connections, a fixed pool of workers that run the owner's job on
// each, and a stop that always returns.
//
// Stop order: the stopping flag is set (no worker takes a new entry), the
// listeners are closed and their accept threads joined, the queued
// connections are closed, the active ones are shut down (their handlers'
// next recv or send fails and they return), then the workers are joined.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/obj.h"
#include "network/eth/socket.h"

namespace corvane::eth {

// One accepted connection: the listener it came through and the accepted
// socket, owned from accept until the job ends.
struct e_conn {
    Socket* listener = nullptr;
    std::unique_ptr<Socket> connection;
};

class AcceptPool {
public:
    using Job = std::function<void(e_conn&)>;

    // Log lines go out under the owner's type text.
    explicit AcceptPool(const Obj* owner) : owner_(owner) {}
    ~AcceptPool();
    AcceptPool(const AcceptPool&) = delete;
    AcceptPool& operator=(const AcceptPool&) = delete;

    // Starts `workers` threads running job; the queue holds at most the
    // larger of workers and queueLimit entries. A running pool is stopped first.
    void setup(Job job, size_t workers, size_t queueLimit);
    // One more listener with its accept thread; false when listen fails.
    bool listen(std::string_view host, int port);
    // Safe when nothing was started; logs "Close listeners...",
    // "Active connections... {}" and "Destroy worker pool...".
    void stop();

    // Host text and port of every listener, in start order.
    std::vector<std::pair<std::string, int>> listenAddresses() const;
    size_t workerCount() const { return workers_.size(); }
    size_t queueLimit() const { return limit_; }

private:
    struct Listener {
        std::unique_ptr<Socket> socket;
        std::thread thread;
    };

    void acceptLoop(Socket* listener);
    void workerLoop();

    const Obj* owner_;
    Job job_;
    size_t limit_ = 0;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_; // guards queue_ and active_
    std::condition_variable wake_;
    std::deque<e_conn> queue_;
    std::vector<Socket*> active_; // connections whose job runs

    std::vector<std::thread> workers_; // started and joined by the owner's thread

    mutable std::mutex listenMutex_; // guards listeners_
    std::vector<std::unique_ptr<Listener>> listeners_;
};

} // namespace corvane::eth
