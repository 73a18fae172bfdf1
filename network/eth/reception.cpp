/*
 * Holds connections that are not yet ready for a worker and watches them from one epoll loop on
 * its own thread. Other threads hand connections over through add, which queues them in inbox_
 * under inboxMutex_ and wakes the loop through the eventfd. entries_ and parked_ are touched only
 * by the loop thread, or by stop after it has joined that thread. Each pass of run handles the
 * events, takes in the inbox, expires deadlines and retries parked handoffs. The intake's verdicts
 * move an entry from reading to handed off, parked, refused and draining, or closed.
 */
#include "network/eth/reception.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace corvane::eth {

namespace {

// Per event, at most kReadsPerTurn reads of kReadSize (64 KiB) are made. The watch is
// level-triggered (no EPOLLET), so bytes left over raise the event again on the next wait.
constexpr size_t kReadSize = 16 * 1024;
constexpr int kReadsPerTurn = 4;                     // then the next connection's turn
constexpr int kDrainMs = 1000;                       // a refused client may finish sending
// A refused client sending more than this is closed before its drain deadline.
constexpr size_t kDrainBytes = 1024 * 1024;
constexpr int kAcceptsPerTurn = 64;
// Event data of a listener: its address with the top bit set (connection
// ids count up from 1 and never reach it).
constexpr uint64_t kListenerTag = uint64_t{1} << 63;

// Adds one to the eventfd counter and retries only on EINTR. Any other failure means the counter
// is already nonzero, so the loop is due to wake anyway.
void signal(int fd)
{
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

Reception::Reception(const Obj* owner, e_intake intake, Handoff handoff)
    : owner_(owner), intake_(std::move(intake)), handoff_(std::move(handoff))
{
}

// stop joins the loop thread first, so the descriptors are closed only once nothing waits on them.
Reception::~Reception()
{
    stop();
    // Workers may poke until they are joined, which is before this runs.
    if (epoll_ >= 0)
        ::close(epoll_);
    if (wake_ >= 0)
        ::close(wake_);
}

bool Reception::start()
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    // The eventfd is registered with data 0, which run reads as a wake-up; connection ids start
    // above 0. On failure closed_ makes add close every connection and addListener refuse every
    // listener.
    if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
        const int err = errno;
        std::lock_guard lock(inboxMutex_);
        closed_ = true; // every connection is closed at once
        return Obj::error(owner_, "Cannot make the reception's event loop (errno {})", err);
    }
    // The thread starts last, so run sees both descriptors already made.
    thread_ = std::thread([this] { run(); });
    return true;
}

bool Reception::addListener(Socket* listener)
{
    std::lock_guard lock(inboxMutex_);
    // A listener must be non-blocking, because acceptFrom keeps accepting until accept fails.
    if (closed_ || listener == nullptr || !listener->setNonBlocking(true))
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag | static_cast<uint64_t>(reinterpret_cast<uintptr_t>(listener));
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener->handle(), &ev) == 0;
}

// returning marks a connection sent back for more work; admit gives it no fresh deadline from
// deadlineMs.
void Reception::add(e_conn c, bool returning)
{
    {
        std::lock_guard lock(inboxMutex_);
        if (!closed_ && wake_ >= 0) {
            inbox_.emplace_back(std::move(c), returning);
            signal(wake_);
            return;
        }
    }
    c.connection.reset(); // stopped: closed at once
}

// Writes only while something is parked. A worker that frees up thus makes the loop retry
// handOffParked, and otherwise costs nothing.
void Reception::poke()
{
    if (wake_ >= 0 && parkedCount_.load(std::memory_order_acquire) > 0)
        signal(wake_);
}

// closed_ is set under the lock first, so no add can queue after this point. The inbox is swapped
// out and cleared outside the lock, closing its sockets without holding the mutex.
void Reception::stop()
{
    {
        std::lock_guard lock(inboxMutex_);
        closed_ = true;
    }
    stopping_ = true;
    if (wake_ >= 0)
        signal(wake_);
    if (thread_.joinable())
        thread_.join();
    entries_.clear();
    parked_.clear();
    parkedCount_ = 0;
    std::vector<std::pair<e_conn, bool>> inbox;
    {
        std::lock_guard lock(inboxMutex_);
        inbox.swap(inbox_);
    }
    inbox.clear();
}

// Uses the earliest deadline among the entries that are not parked; -1 waits for an event alone.
// Example: 250.4 ms left is truncated to 250, and +1 gives 251, so the wait does not end just
// before the deadline and spin. The wait is capped at 60 s.
int Reception::waitMs() const
{
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [id, e] : entries_)
        if (e->phase != Phase::Parked)
            next = std::min(next, e->deadline);
    if (next == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void Reception::run()
{
    epoll_event events[64];
    while (!stopping_) {
        const int n = ::epoll_wait(epoll_, events, 64, waitMs());
        // On a failure other than EINTR, n is negative and no event is handled; the 10 ms sleep
        // keeps a lasting failure from spinning.
        if (n < 0 && errno != EINTR) {
            Obj::error(owner_, "Reception wait failed (errno {})", errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t data = events[i].data.u64;
            if (data == 0) {
                uint64_t count = 0;
                // Reading resets the eventfd counter, so it stays quiet until the next signal.
                while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
                }
            } else if (data & kListenerTag) {
                acceptFrom(reinterpret_cast<Socket*>(static_cast<uintptr_t>(data & ~kListenerTag)));
            } else {
                onReadable(events[i].data.u64);
            }
        }
        takeInbox();
        expire();
        handOffParked();
    }
}

void Reception::takeInbox()
{
    std::vector<std::pair<e_conn, bool>> inbox;
    {
        std::lock_guard lock(inboxMutex_);
        inbox.swap(inbox_);
    }
    for (auto& [c, returning] : inbox)
        admit(std::move(c), returning);
}

void Reception::acceptFrom(Socket* listener)
{
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        int err = 0;
        std::unique_ptr<Socket> s = listener->acceptNow(err);
        if (!s) {
            const Socket::AcceptFailure failure = Socket::acceptFailure(err);
            if (failure == Socket::AcceptFailure::Retry)
                continue;
            // Out of descriptors or memory: the waiting ones still get
            // their turn, the listener again in a moment.
            if (failure == Socket::AcceptFailure::Wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return; // or EAGAIN: nobody waits
        }
        e_conn c;
        c.listener = listener;
        c.connection = std::move(s);
        // A quick client's request is often here already: then it goes to
        // a worker without ever being watched.
        uint8_t buf[kReadSize];
        const ssize_t r = ::recv(c.connection->handle(), buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0)
            continue; // gone before it said anything
        e_verdict v;
        if (r > 0) {
            v = intake_.feed(c, buf, static_cast<size_t>(r));
            // A ready connection is handed straight to a worker only when nothing is parked,
            // keeping arrival order. If the handoff refuses, admit and act below park it.
            if (v.kind == e_verdict::Ready && parked_.empty() && handoff_(c))
                continue;
            // Dropping c here closes the socket. A Refuse verdict is admitted first, so its reply
            // and drain run through act.
            if (v.kind == e_verdict::Close)
                continue;
        }
        if (const uint64_t id = admit(std::move(c), false); id != 0 && v.kind != e_verdict::Wait)
            act(id, *entries_[id], std::move(v));
    }
}

// Returns the new id, or 0 when the connection was not kept; the socket then closes as c or e goes
// out of scope.
uint64_t Reception::admit(e_conn c, bool returning)
{
    const int fd = c.connection ? c.connection->handle() : -1;
    if (fd < 0)
        return 0;
    // Example: with waitingLimit 2 and entries A (Reading, last input 5 s ago) and B (Parked), A
    // is evicted. The evicted callback sees A's connection before it closes.
    if (entries_.size() >= intake_.waitingLimit) {
        // Room is made by the connection whose input came last longest ago;
        // one that holds work waits for its worker and stays.
        uint64_t idlest = 0;
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto& [id, e] : entries_) {
            if (e->phase == Phase::Reading && e->lastInput < oldest) {
                oldest = e->lastInput;
                idlest = id;
            }
        }
        if (idlest == 0)
            return 0; // every place holds work: the newcomer is closed
        if (intake_.evicted)
            intake_.evicted(entries_[idlest]->conn);
        close(idlest);
    }
    auto e = std::make_unique<Entry>();
    e->conn = std::move(c);
    e->fd = fd;
    e->lastInput = Clock::now();
    // Only a new connection gets a deadline, and a negative deadlineMs sets none.
    if (!returning && intake_.deadlineMs) {
        const int ms = intake_.deadlineMs();
        if (ms >= 0)
            e->deadline = e->lastInput + std::chrono::milliseconds(ms);
    }
    const uint64_t id = nextId_++;
    epoll_event ev{};
    // EPOLLRDHUP wakes the loop on a peer's half-close; recv then returns 0.
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        Obj::error(owner_, "Reception cannot watch a connection (errno {})", errno);
        return 0;
    }
    entries_.emplace(id, std::move(e));
    return id;
}

void Reception::onReadable(uint64_t id)
{
    const auto it = entries_.find(id);
    // The id may already be closed by an earlier event of the same batch.
    if (it == entries_.end())
        return;
    Entry& e = *it->second;
    if (e.phase == Phase::Draining) {
        drain(id, e);
        return;
    }
    if (e.phase != Phase::Reading)
        return;
    uint8_t buf[kReadSize];
    for (int i = 0; i < kReadsPerTurn; ++i) {
        const ssize_t r = ::recv(e.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            e.lastInput = Clock::now();
            // act returns false once the entry has left the reading state and may already be
            // erased, so e must not be touched after that.
            if (!act(id, e, intake_.feed(e.conn, buf, static_cast<size_t>(r))))
                return;
            continue;
        }
        if (r == 0) {
            // Nothing more can come: whatever the intake still waits for.
            e_verdict v = intake_.feed(e.conn, nullptr, 0);
            if (v.kind == e_verdict::Wait)
                v.kind = e_verdict::Close;
            act(id, e, std::move(v));
            return;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN leaves the connection watched; a real error closes it.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            close(id);
        return;
    }
}

// Reads and drops input until EAGAIN. End of input, an error, or more than kDrainBytes in total
// closes the connection.
void Reception::drain(uint64_t id, Entry& e)
{
    uint8_t buf[kReadSize];
    for (;;) {
        const ssize_t r = ::recv(e.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            e.drained += static_cast<size_t>(r);
            if (e.drained <= kDrainBytes)
                continue;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        close(id);
        return;
    }
}

// Returns true only for Wait, which is the one case where the caller may keep reading this entry.
bool Reception::act(uint64_t id, Entry& e, e_verdict v)
{
    switch (v.kind) {
    case e_verdict::Wait:
        return true;
    case e_verdict::Ready:
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, e.fd, nullptr);
        // In arrival order: none goes past one that waits for a worker.
        if (parked_.empty() && handoff_(e.conn)) {
            entries_.erase(id);
        } else {
            // A deadline of max keeps expire and waitMs away from it. parkedCount_ lets poke on
            // other threads see that something waits.
            e.phase = Phase::Parked;
            e.deadline = Clock::time_point::max();
            parked_.push_back(id);
            parkedCount_.fetch_add(1, std::memory_order_release);
        }
        return false;
    case e_verdict::Close:
        close(id);
        return false;
    // A refused entry stays in entries_ until drain or expire closes it.
    case e_verdict::Refuse:
        refuse(e, v.reply);
        return false;
    }
    return false;
}

void Reception::refuse(Entry& e, const std::string& reply)
{
    // The reply is small and the socket's buffer empty: it goes at once or
    // not at all. The client may still be sending; what it sends is read
    // and dropped for a moment, so that the reply is not lost to a reset.
    if (!reply.empty())
        ::send(e.fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(e.fd, SHUT_WR);
    // shutdown(SHUT_WR) has already ended the client's input side; Draining now gives it kDrainMs
    // to finish sending.
    e.phase = Phase::Draining;
    e.drained = 0;
    e.deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
}

void Reception::close(uint64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    // A parked entry was taken out of epoll when it became Ready, so only the queue and the count
    // change.
    if (it->second->phase == Phase::Parked) {
        parked_.erase(std::remove(parked_.begin(), parked_.end(), id), parked_.end());
        parkedCount_.fetch_sub(1, std::memory_order_release);
    } else {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    }
    entries_.erase(it); // closes the socket
}

void Reception::expire()
{
    const Clock::time_point now = Clock::now();
    // Due ids are collected first, because close and refuse change entries_.
    std::vector<uint64_t> due;
    for (const auto& [id, e] : entries_)
        if (e->phase != Phase::Parked && e->deadline <= now)
            due.push_back(id);
    for (const uint64_t id : due) {
        Entry& e = *entries_[id];
        if (e.phase == Phase::Draining) {
            close(id);
            continue;
        }
        // A reading entry past its deadline asks the intake for a reply. An empty reply closes it;
        // otherwise refuse sends the reply and sets a fresh drain deadline.
        const std::string reply = intake_.expired ? intake_.expired(e.conn) : std::string();
        if (reply.empty())
            close(id);
        else
            refuse(e, reply);
    }
}

// Hands off strictly in parking order and stops at the first refusal, so no later entry overtakes
// an earlier one. An id with no entry left is just dropped from the queue.
void Reception::handOffParked()
{
    while (!parked_.empty()) {
        const uint64_t id = parked_.front();
        const auto it = entries_.find(id);
        if (it != entries_.end() && !handoff_(it->second->conn))
            return;
        parked_.pop_front();
        parkedCount_.fetch_sub(1, std::memory_order_release);
        if (it != entries_.end())
            entries_.erase(it);
    }
}

} // namespace corvane::eth
