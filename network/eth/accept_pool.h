#pragma once
// The listener, queue, worker and stop core shared by the TCP server and the
// HTTP server: one accept thread per listening address, a bounded FIFO of
// accepted connections, a fixed pool of workers that run the owner's job on
// each, and a stop that always returns.
//
// Two forms. Direct: an accepted connection goes into the queue (closed at
// once when it is full) and its job runs for the connection's whole life.
// Staged: an accepted connection waits in the reception (reception.h) until
// the owner's intake says it holds work; only then does it take a worker,
// and a job that sets keep sends it back to wait for more. Slow, idle and
// many clients thus hold no worker.
//
// A staged pool has no accept threads: its reception accepts.
//
// Stop order: the stopping flag is set (no worker takes a new entry), the
// reception ends and closes what waits there, the listeners are closed and
// their accept threads joined, the queued connections are closed, the
// active ones are shut down (their handlers' next recv or send fails and
// they return), then the workers are joined.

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
#include "network/eth/reception.h"
#include "network/eth/socket.h"

namespace corvane::eth {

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
    // The same, staged behind a reception with this intake.
    void setupStaged(Job job, size_t workers, size_t queueLimit, e_intake intake);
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

    void begin(Job job, size_t workers, size_t queueLimit, e_intake* intake);
    void acceptLoop(Socket* listener);
    void workerLoop();
    // Queues a ready connection from the reception; false when full.
    bool offer(e_conn& c);

    const Obj* owner_;
    Job job_;
    size_t limit_ = 0;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_; // guards queue_ and active_
    std::condition_variable wake_;
    std::deque<e_conn> queue_;
    std::vector<Socket*> active_; // connections whose job runs

    std::vector<std::thread> workers_; // started and joined by the owner's thread
    std::unique_ptr<Reception> reception_; // staged pools; made by setup, ended by stop

    mutable std::mutex listenMutex_; // guards listeners_
    std::vector<std::unique_ptr<Listener>> listeners_;
};

} // namespace corvane::eth
