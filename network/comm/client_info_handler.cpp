#include "network/comm/client_info_handler.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <exception>
#include <utility>

#include "foundation/nkx/time.h"
#include "network/eth/socket.h"
#include "network/http/conn.h"

namespace corvane::comm {

ClientInfoHandler::ClientInfoHandler(ClientInfoHandlerList& owner, eth::http::Conn& conn, e_settings settings)
    : owner_(owner), conn_(conn), settings_(std::move(settings))
{
}

ClientInfoHandler::~ClientInfoHandler()
{
    if (reader_.joinable()) {
        if (eth::Socket* s = conn_.socket())
            s->close();
        reader_.join();
    }
}

void ClientInfoHandler::prepareSocket()
{
    eth::Socket* s = conn_.socket();
    if (!s)
        return;
    const int fd = s->handle();
    if (fd < 0)
        return;
    // A browser that stops reading must not keep this worker forever: a send
    // that cannot go out in time fails, and a peer that vanished without a
    // FIN is found by keepalive probes.
    timeval tv{};
    tv.tv_sec = settings_.sendTimeoutMs / 1000;
    tv.tv_usec = (settings_.sendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int on = 1, idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void ClientInfoHandler::queue(const std::string& task)
{
    std::lock_guard lock(queueLock_);
    if (tasks_.size() >= kQueueLimit)
        tasks_.pop_front();
    tasks_.push_back(task);
}

std::string ClientInfoHandler::serialise(const nlohmann::json& status)
{
    return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ClientInfoHandler::nextPush()
{
    nlohmann::json status;
    try {
        if (settings_.status)
            status = settings_.status();
    } catch (const std::exception&) {
        status = nullptr; // a status that cannot be built goes out as null
    }
    {
        std::lock_guard lock(queueLock_);
        for (const std::string& t : tasks_) {
            if (!status.is_object() && !status.is_null())
                break; // a status that is no object has nowhere to put them
            status["task"].push_back(nlohmann::json{{"task", t}, {"uid", ""}});
        }
        tasks_.clear();
    }
    return serialise(status);
}

void ClientInfoHandler::readThread()
{
    eth::http::Conn::e_frame frame;
    while (conn_.readFrame(frame)) {
    }
}

bool ClientInfoHandler::run()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(kPeriodMs);

    startTime_ = nkx::time::now();
    prepareSocket();
    reader_ = std::thread([this] { readThread(); });

    // Pushes keep to a 50 ms grid; after a stall (a slow send) the grid
    // starts again from now instead of sending a burst to catch up.
    Clock::time_point next = Clock::now();
    for (;;) {
        next += period;
        const Clock::time_point now = Clock::now();
        if (next + period < now)
            next = now + period;
        std::this_thread::sleep_until(next);
        if (!conn_.sendText(nextPush()))
            break;
    }
    if (eth::Socket* s = conn_.socket())
        s->close();
    reader_.join();
    return true;
}

} // namespace corvane::comm
