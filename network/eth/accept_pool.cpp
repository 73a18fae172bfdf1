/*
 * Runs a fixed set of worker threads that take accepted connections from a bounded queue and run
 * the job on each one. Connections come either from one accept thread per listener or, in staged
 * mode, from a Reception that accepts on the listeners and hands connections in through offer().
 * mutex_ guards the queue and the active list and is held when stopping_ is set; listenMutex_
 * guards the listener list. stop() ends intake, drops queued connections, shuts down active ones
 * and joins the workers, in that order.
 */
#include "network/eth/accept_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace corvane::eth {

AcceptPool::~AcceptPool()
{
    // A pool that was never set up, or was already stopped, is destroyed without calling stop.
    bool running = !workers_.empty();
    {
        std::lock_guard lock(listenMutex_);
        running = running || !listeners_.empty();
    }
    if (running)
        stop();
}

void AcceptPool::setup(Job job, size_t workers, size_t queueLimit)
{
    begin(std::move(job), workers, queueLimit, nullptr);
}

void AcceptPool::setupStaged(Job job, size_t workers, size_t queueLimit, e_intake intake)
{
    begin(std::move(job), workers, queueLimit, &intake);
}

void AcceptPool::begin(Job job, size_t workers, size_t queueLimit, e_intake* intake)
{
    // A second setup stops the running pool first, so the old workers and listeners never run the
    // new job.
    if (!workers_.empty() || !listeners_.empty())
        stop();
    reception_.reset();
    job_ = std::move(job);
    // The queue holds at least one place per worker; for example, 8 workers with queueLimit 4 give
    // limit_ 8.
    limit_ = std::max(workers, queueLimit);
    stopping_ = false;
    if (intake) {
        // The Reception hands each ready connection to offer(), which refuses it while stopping or
        // when the queue is full.
        reception_ = std::make_unique<Reception>(owner_, std::move(*intake), [this](e_conn& c) { return offer(c); });
        reception_->start();
    }
    workers_.reserve(workers);
    for (size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

bool AcceptPool::offer(e_conn& c)
{
    {
        std::lock_guard lock(mutex_);
        // A refused connection is not moved, so it stays with the caller.
        if (stopping_ || queue_.size() >= limit_)
            return false;
        queue_.push_back(std::move(c));
    }
    wake_.notify_one();
    return true;
}

bool AcceptPool::listen(std::string_view host, int port)
{
    auto l = std::make_unique<Listener>();
    l->socket = std::make_unique<Socket>();
    if (!l->socket->listen(host, port))
        return false;
    Socket* s = l->socket.get();
    if (reception_) {
        // Staged: the reception's thread accepts.
        if (!reception_->addListener(s))
            return false;
    } else {
        // Without a Reception, each listener gets its own accept thread.
        l->thread = std::thread([this, s] { acceptLoop(s); });
    }
    std::lock_guard lock(listenMutex_);
    // The listener is listed only once accepting has started; after a failed listen or
    // addListener, it and its socket are dropped.
    listeners_.push_back(std::move(l));
    return true;
}

void AcceptPool::acceptLoop(Socket* listener)
{
    while (!stopping_) {
        std::unique_ptr<Socket> c = listener->accept();
        if (!c) {
            // A closed listener ends the loop; stop() closes it to wake this accept.
            if (stopping_ || !listener->isOpen())
                return;
            // A failure that accept itself did not ride out: try again soon.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::unique_lock lock(mutex_);
        if (stopping_ || queue_.size() >= limit_) {
            lock.unlock();
            c.reset(); // full: closed at once, nothing sent
            continue;
        }
        queue_.push_back({listener, std::move(c)});
        lock.unlock();
        wake_.notify_one();
    }
}

void AcceptPool::workerLoop()
{
    for (;;) {
        e_conn c;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping wins over queued work; stop() empties the queue itself.
            if (stopping_)
                return;
            c = std::move(queue_.front());
            queue_.pop_front();
            // The connection is listed as active so stop() can shut its socket down while the job
            // runs.
            active_.push_back(c.connection.get());
        }
        if (reception_)
            reception_->poke(); // a place in the queue came free
        // The job sets keep to hand the connection back to the Reception once it returns.
        c.keep = false;
        try {
            if (job_)
                job_(c);
        } catch (const std::exception& e) {
            // A failing handler ends its connection, never the worker.
            Obj::error(owner_, "Connection job failed: {}", e.what());
        } catch (...) {
            Obj::error(owner_, "Connection job failed");
        }
        {
            std::lock_guard lock(mutex_);
            const auto it = std::find(active_.begin(), active_.end(), c.connection.get());
            if (it != active_.end())
                active_.erase(it);
        }
        // Only a staged pool that is not stopping reuses connections; otherwise the connection and
        // its state are released here.
        if (reception_ && c.keep && !stopping_)
            reception_->add(std::move(c), true);
        c.connection.reset();
        c.state.reset();
    }
}

void AcceptPool::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();

    Obj::log(owner_, "Close listeners...");
    // The reception accepts on the listeners of a staged pool: it ends
    // first, and with it every connection waiting there.
    if (reception_)
        reception_->stop();
    // Listeners are swapped out under listenMutex_, then closed and joined outside it.
    std::vector<std::unique_ptr<Listener>> listeners;
    {
        std::lock_guard lock(listenMutex_);
        listeners.swap(listeners_);
    }
    for (auto& l : listeners)
        l->socket->close(); // wakes the blocked accept
    for (auto& l : listeners)
        if (l->thread.joinable())
            l->thread.join();
    listeners.clear();

    // Queued connections first, so none of them can become active now.
    std::deque<e_conn> queued;
    {
        std::lock_guard lock(mutex_);
        queued.swap(queue_);
    }
    // Destroying the queued entries closes their sockets without running the job.
    queued.clear();
    {
        std::lock_guard lock(mutex_);
        Obj::log(owner_, "Active connections... {}", active_.size());
        // The shutdown wakes a job blocked in a read or send, so the worker joins below can
        // finish.
        for (Socket* s : active_)
            s->shutdown(); // the job closes and frees it
    }

    Obj::log(owner_, "Destroy worker pool...");
    for (auto& w : workers_)
        if (w.joinable())
            w.join();
    workers_.clear();
    // Clearing the job leaves the pool as a fresh setup finds it.
    job_ = nullptr;
}

std::vector<std::pair<std::string, int>> AcceptPool::listenAddresses() const
{
    std::lock_guard lock(listenMutex_);
    std::vector<std::pair<std::string, int>> out;
    for (const auto& l : listeners_)
        out.emplace_back(l->socket->hostText(), l->socket->hostPort());
    return out;
}

} // namespace corvane::eth
