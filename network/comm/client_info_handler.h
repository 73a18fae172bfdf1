#pragma once
// One browser on the "info" WebSocket: every 50 ms it is sent the status
// JSON with the event texts queued since the last push under "task". The
// push loop runs on the HTTP worker that took the request; a reader thread
// drains whatever the browser sends, so its pings and closes are answered.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "foundation/obj.h"

namespace corvane::eth::http {
class Conn;
}

namespace corvane::comm {

class ClientInfoHandlerList;

class ClientInfoHandler : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::comm::ClientInfoHandler", "class corvane::Obj")

    using StatusSource = std::function<nlohmann::json()>;

    static constexpr int kPeriodMs = 50;
    // Events beyond this many waiting for one client push out the oldest, so
    // a client that stalls cannot grow without bound.
    static constexpr size_t kQueueLimit = 1024;
    // A client that stops reading blocks a send at most this long.
    static constexpr int kSendTimeoutMs = 5000;

    // What the list gives each new client.
    struct e_settings {
        StatusSource status;
        int sendTimeoutMs = kSendTimeoutMs;
    };

    ClientInfoHandler(ClientInfoHandlerList& owner, eth::http::Conn& conn, e_settings settings);
    ~ClientInfoHandler() override;

    // The push loop; true when it ended (the first failed send).
    bool run();
    // The reader thread's body: reads frames until the channel ends.
    void readThread();

    // Appends an event text for the next push.
    void queue(const std::string& task);

    // One push's text: the status with the queued events (empties the queue).
    std::string nextPush();

    // Compact, sorted keys; strings that are not UTF-8 get U+FFFD.
    static std::string serialise(const nlohmann::json& status);

    ClientInfoHandlerList& owner() const { return owner_; }
    double startTime() const { return startTime_; }

private:
    void prepareSocket();

    ClientInfoHandlerList& owner_;
    eth::http::Conn& conn_;
    e_settings settings_;
    std::mutex queueLock_; // guards tasks_
    std::deque<std::string> tasks_;
    double startTime_ = 0.0;
    std::thread reader_;
};

} // namespace corvane::comm
