#include "network/http/server.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>

#include "foundation/contain.h"

namespace corvane::eth::http {

namespace {

// After a request that brought more than this, freed memory goes back to
// the system (each worker's malloc arena would otherwise keep its peak).
constexpr uint64_t kTrimAfterBytes = 1024 * 1024;

// Large buffers (bodies, frames, their copies) are mapped on their own and
// unmapped when freed. Left to itself, malloc raises this threshold after
// the first large free, and every worker's arena then keeps a large
// request's peak for good.
constexpr int kMapFromBytes = 1024 * 1024;

void mapLargeBuffersApart()
{
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kMapFromBytes); });
}

// One open channel's place, given back when the request ends.
class ChannelSlot {
public:
    bool take(std::atomic<size_t>& count, size_t limit)
    {
        size_t n = count.load();
        do {
            if (n >= limit)
                return false;
        } while (!count.compare_exchange_weak(n, n + 1));
        count_ = &count;
        return true;
    }
    ~ChannelSlot()
    {
        if (count_)
            count_->fetch_sub(1);
    }

private:
    std::atomic<size_t>* count_ = nullptr;
};

} // namespace

// What the reception keeps of a connection while its request arrives.
struct Server::e_intake_http : eth::e_intake_state {
    Request request;
    std::vector<uint8_t> body;
    std::string rest; // bytes after the request: WebSocket frames
    bool any = false; // a byte arrived
};

Server::~Server()
{
    stop();
}

void Server::setLimits(const RequestLimits& limits)
{
    std::lock_guard lock(limitsMutex_);
    limits_ = limits;
}

RequestLimits Server::limits() const
{
    std::lock_guard lock(limitsMutex_);
    return limits_;
}

uint64_t Server::bodyLimitFor(const std::string& method, const std::string& path) const
{
    uint64_t limit = 0;
    bool routed = false;
    if (const auto m = bodyLimits_.find(method); m != bodyLimits_.end()) {
        if (const auto r = m->second.find(path); r != m->second.end()) {
            limit = r->second;
            routed = true;
        }
    }
    if (const auto m = prefixBodyLimits_.find(method); m != prefixBodyLimits_.end()) {
        for (const auto& [prefix, bytes] : m->second) {
            if (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
                limit = std::max(limit, bytes);
                routed = true;
            }
        }
    }
    return std::min(routed ? limit : kUnroutedBodyBytes, limits().bodyBytes);
}

bool Server::set(const std::string& name, const std::filesystem::path& documentRoot, Handler preHandler,
                 size_t workers, size_t queueLimit)
{
    ScopeLog scope(this, "set({},{},{})", name, documentRoot.string(), workers);
    mapLargeBuffersApart();
    serverName_ = name;
    documentRoot_ = documentRoot;
    std::error_code ec;
    documentRootReal_ = std::filesystem::canonical(documentRoot, ec);
    if (ec)
        documentRootReal_.clear(); // looked up per request
    preHandler_ = std::move(preHandler);
    const size_t reserve = std::max<size_t>(1, std::min<size_t>(10, workers / 3));
    channelLimit_ = workers > reserve ? workers - reserve : 1;
    eth::e_intake intake;
    intake.feed = [this](e_conn& c, const uint8_t* data, size_t n) { return takeInput(c, data, n); };
    intake.deadlineMs = [this] { return limits().readTimeoutMs; };
    intake.expired = [](e_conn&) { return Conn::statusText(408); };
    intake.waitingLimit = kWaitingLimit;
    pool_.setupStaged([this](e_conn& c) { handleConnection(c); }, workers, queueLimit, std::move(intake));
    return true;
}

void Server::on(const std::string& method, const std::string& path, Handler handler, uint64_t bodyLimit)
{
    routes_[method][path] = std::move(handler);
    bodyLimits_[method][path] = bodyLimit;
}

void Server::onPrefix(const std::string& method, const std::string& prefix, Handler handler, uint64_t bodyLimit)
{
    prefixRoutes_[method][prefix] = std::move(handler);
    prefixBodyLimits_[method][prefix] = bodyLimit;
}

bool Server::start(const std::string& host, int port)
{
    ScopeLog scope(this, "start({},{})", host, port);
    if (!pool_.listen(host, port))
        return error("Cannot listen {}:{}", host, port);
    return true;
}

void Server::stop()
{
    ScopeLog scope(this, "stop()");
    pool_.stop();
}

eth::e_verdict Server::takeInput(e_conn& c, const uint8_t* data, size_t n)
{
    if (!c.state)
        c.state = std::make_unique<e_intake_http>();
    auto& s = static_cast<e_intake_http&>(*c.state);
    const auto refuse = [&s] { return eth::e_verdict{eth::e_verdict::Refuse, Conn::statusText(s.request.errorStatus())}; };
    if (n == 0) // the peer ended early: what arrived is dispatched, as a read that failed
        return {s.any ? eth::e_verdict::Ready : eth::e_verdict::Close, {}};
    s.any = true;
    size_t at = 0;
    if (!s.request.headDone()) {
        switch (s.request.feedHead(data, n, at, limits())) {
        case Request::Head::More:
            return {};
        case Request::Head::Refused:
            return refuse();
        case Request::Head::Done:
            break;
        }
        if (s.request.parts().size() >= 3) {
            std::string path;
            Args args;
            s.request.splitTarget(path, args);
            if (!s.request.acceptLength(bodyLimitFor(s.request.method(), path)))
                return refuse();
        }
    }
    // The body grows with what arrives.
    const uint64_t want = s.request.getContentLength();
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - at, want - s.body.size()));
    s.body.insert(s.body.end(), data + at, data + at + take);
    at += take;
    if (s.body.size() < want)
        return {};
    s.rest.append(reinterpret_cast<const char*>(data) + at, n - at);
    return {eth::e_verdict::Ready, {}};
}

void Server::handleConnection(e_conn& c)
{
    if (!c.connection)
        return;
    uint64_t received = 0;
    {
        Conn conn(this);
        if (auto* s = dynamic_cast<e_intake_http*>(c.state.get())) {
            received = s->body.size();
            conn.takeRequest(*c.connection, c.connection->peerAddress(), std::move(s->request), std::move(s->body),
                             std::move(s->rest));
            c.state.reset();
        } else {
            conn.readRequest(*c.connection, c.connection->peerAddress(), limits());
        }
        if (const int refused = conn.errorStatus()) {
            conn.sendStatus(refused);
            // Let the reply reach the peer before the unread rest resets the connection.
            c.connection->shutdownSend();
            char sink[4096];
            for (int i = 0; i < 64 && c.connection->receiveWithin(sink, sizeof sink, 200) > 0; ++i) {
            }
            return;
        }
        conn.splitTarget();
        if (!dispatch(conn))
            conn.sendStatus(404);
        received += conn.bytesRead();
    }
    if (received > kTrimAfterBytes)
        ::malloc_trim(0);
}

bool Server::run(const Handler& handler, Conn& conn)
{
    try {
        return handler(conn);
    } catch (...) {
        logThrown(this, "Handler", conn.getMethod() + " " + conn.path());
    }
    // Nothing sent yet: the client learns it failed. After a reply began
    // the connection just ends.
    if (!conn.replied())
        conn.sendStatus(500);
    return true;
}

bool Server::dispatch(Conn& conn)
{
    const std::string method = conn.getMethod();
    const std::string& path = conn.path();

    // A page of another site that made its name resolve to this machine
    // sends that name: it may neither read nor post. Scripts and show
    // control send no Origin; a browser page of another site does, and may
    // not post to the API or open a channel.
    const sockaddr_in local = conn.socket() ? conn.socket()->localAddress() : sockaddr_in{};
    if (!hostGate_.allowsHost(conn.getHeader("Host"), local)) {
        conn.sendStatus(403);
        return true;
    }
    const bool upgrade = !conn.getHeader("Sec-WebSocket-Key").empty() || !conn.getHeader("Upgrade").empty();
    const std::string origin = conn.getHeader("Origin");
    if ((method == "POST" || upgrade) && !origin.empty() && !hostGate_.allowsOrigin(origin, local)) {
        conn.sendStatus(403);
        return true;
    }
    // Channels keep their worker: past the cap they are refused, so that
    // workers remain for requests.
    ChannelSlot slot;
    if (upgrade && !slot.take(channels_, channelLimit_.load())) {
        conn.sendStatus(503);
        return true;
    }

    if (preHandler_ && run(preHandler_, conn))
        return true;

    if (path.empty() && method == "GET" && (conn.sendFile("index.html") || conn.sendFile("index.htm")))
        return true;
    if (!path.empty() && conn.sendFile(path))
        return true;

    bool result = false;
    if (const auto m = routes_.find(method); m != routes_.end()) {
        if (const auto r = m->second.find(path); r != m->second.end()) {
            conn.setPathRest("");
            result = run(r->second, conn);
        }
    }
    if (const auto m = prefixRoutes_.find(method); m != prefixRoutes_.end()) {
        for (const auto& [prefix, handler] : m->second) {
            if (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
                conn.setPathRest(path.substr(prefix.size()));
                if (run(handler, conn))
                    result = true;
            }
        }
    }
    return result;
}

} // namespace corvane::eth::http
