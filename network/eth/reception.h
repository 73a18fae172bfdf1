#pragma once
// The waiting room of a staged pool: connections whose input is not yet a
// piece of work wait here, all of them on one epoll thread, instead of each
// holding a worker. The same thread accepts them from the pool's listeners
// and reads what has already arrived at once, so a quick request reaches
// its worker with no thread in between. The owner's intake looks at every piece of input as it
// arrives and says when a connection holds work (a whole HTTP request, a
// command line); only then is it handed to the pool. A connection a job
// gives back waits here again.
//
// Bounds: a deadline per connection from its arrival until it holds work
// (the intake's), and at most `waitingLimit` connections: a new one then
// takes the place of the one whose input came last longest ago. Ready
// connections the full pool cannot take wait here, in arrival order, and
// go as soon as a worker takes the next entry.
//
// Only the reception thread touches a waiting connection; add() and poke()
// may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/obj.h"
#include "network/eth/socket.h"

namespace corvane::eth {

// The owner's state of one connection, kept from arrival until it closes.
struct e_intake_state {
    virtual ~e_intake_state() = default;
};

// One accepted connection: the listener it came through and the accepted
// socket, owned from accept until the job ends.
struct e_conn {
    Socket* listener = nullptr;
    std::unique_ptr<Socket> connection;
    // Staged pools only: the intake's state, and the job's wish to wait for
    // more input instead of closing.
    std::unique_ptr<e_intake_state> state;
    bool keep = false;
};

// What the intake makes of the input so far.
struct e_verdict {
    enum Kind { Wait, Ready, Close, Refuse };
    Kind kind = Wait;
    std::string reply; // Refuse: sent before the connection closes
};

struct e_intake {
    // On the reception thread, for each piece of input as it arrives;
    // n == 0 when the peer has ended its side.
    std::function<e_verdict(e_conn&, const uint8_t* data, size_t n)> feed;
    // Milliseconds a new connection has until it holds work (read when it
    // arrives); empty or negative: no limit. Returned connections have none.
    std::function<int()> deadlineMs;
    // The reply when that deadline passed; empty: closed without one.
    std::function<std::string(e_conn&)> expired;
    size_t waitingLimit = 512;
    // Told about a connection closed to make room for a new one.
    std::function<void(const e_conn&)> evicted;
};

class Reception {
public:
    // Tries to queue a ready connection; false (the connection untouched)
    // when the pool is full.
    using Handoff = std::function<bool(e_conn&)>;

    Reception(const Obj* owner, e_intake intake, Handoff handoff);
    ~Reception();
    Reception(const Reception&) = delete;
    Reception& operator=(const Reception&) = delete;

    bool start();
    // Accepts from this listener (made non-blocking; it must outlive the
    // reception's thread). False once stopped.
    bool addListener(Socket* listener);
    // A new connection (returning: given back by a job). After stop() the
    // connection is closed at once.
    void add(e_conn c, bool returning);
    // A worker took an entry: parked connections may go now.
    void poke();
    // Ends the thread and closes every waiting connection. Idempotent.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Reading, Parked, Draining };
    struct Entry {
        e_conn conn;
        int fd = -1;
        Phase phase = Phase::Reading;
        Clock::time_point deadline = Clock::time_point::max();
        Clock::time_point lastInput;
        size_t drained = 0;
    };

    void run();
    void takeInbox();
    void acceptFrom(Socket* listener);
    // The id of the admitted connection; 0 when it was closed instead.
    uint64_t admit(e_conn c, bool returning);
    void onReadable(uint64_t id);
    void drain(uint64_t id, Entry& e);
    // Acts on a verdict; false when the entry is gone or no longer reads.
    bool act(uint64_t id, Entry& e, e_verdict v);
    void refuse(Entry& e, const std::string& reply);
    void close(uint64_t id);
    void expire();
    void handOffParked();
    int waitMs() const;

    const Obj* owner_;
    e_intake intake_;
    Handoff handoff_;

    int epoll_ = -1;
    int wake_ = -1; // eventfd: inbox, poke, stop
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> parkedCount_{0};

    std::mutex inboxMutex_; // guards inbox_ and closed_
    std::vector<std::pair<e_conn, bool>> inbox_;
    bool closed_ = false;

    // Reception thread only.
    std::unordered_map<uint64_t, std::unique_ptr<Entry>> entries_;
    std::deque<uint64_t> parked_;
    uint64_t nextId_ = 1;
};

} // namespace corvane::eth
