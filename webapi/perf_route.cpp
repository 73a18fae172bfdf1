// The perf routes and the "perf" WebSocket channel. The plain routes serve
// nothing; the channel sends every performance counter's graph ten times a
// second to the front end's performance page.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "foundation/perf.h"
#include "network/eth/socket.h"
#include "network/http/conn.h"
#include "webapi/perf_message.h"
#include "webapi/route_body.h"

namespace corvane {

namespace {

constexpr auto kPerfPeriod = std::chrono::milliseconds(100);

// What the channel's worker and its reader share.
struct e_perf_channel {
    std::mutex lock;  // guards readerDone
    std::condition_variable changed;
    bool readerDone = false;
};

void closeSocket(eth::http::Conn& conn)
{
    if (eth::Socket* s = conn.socket())
        s->close();
}

} // namespace

bool Engine::comm_perf_GET(eth::http::Conn& conn)
{
    return conn.replyJSON(400, json());
}

bool Engine::comm_perf_POST(eth::http::Conn& conn)
{
    json body;
    if (!webapi::parseBody(conn, body))
        return true;
    return conn.sendStatus(501);
}

void Engine::comm_perf_RTH(eth::http::Conn& conn)
{
    eth::http::Conn::e_frame frame;
    while (conn.readFrame(frame)) {
    }
}

bool Engine::comm_perf_WS(eth::http::Conn& conn)
{
    if (!conn.upgradeWebSocket())
        return false;
    conn.setMaxFrameLength(eth::http::Conn::kShortTextFrame); // the browser sends nothing long
    ScopeLog scope(this, "comm_perf_WS({})", conn.peerIp());

    e_perf_channel channel;
    std::thread reader;
    try {
        reader = std::thread([this, &conn, &channel] {
            comm_perf_RTH(conn);
            std::lock_guard lock(channel.lock);
            channel.readerDone = true;
            channel.changed.notify_all();
        });
    } catch (const std::system_error&) {
        error("comm_perf_WS> cannot start the reader");
        closeSocket(conn);
        return true;
    }

    std::vector<webapi::e_perf_graph> graphs;
    for (;;) {
        {
            // A client that went away (its reader ended) frees this worker at
            // once instead of at the next failed send.
            std::unique_lock lock(channel.lock);
            if (channel.changed.wait_for(lock, kPerfPeriod, [&] { return channel.readerDone; }))
                break;
        }
        graphs.clear();
        // Under the perf lock: no counter is added while the graphs are read.
        perfRegistry.forEachPerf([&](const Perf& p) { graphs.emplace_back(p.group(), Perf::toGraphJson(&p)); });
        std::string text;
        if (!webapi::serialise(webapi::perfMessage(std::move(graphs)), text))
            continue;
        if (!conn.sendText(text))
            break;
    }
    closeSocket(conn);
    reader.join();
    return true;
}

} // namespace corvane
