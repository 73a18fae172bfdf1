/*
 * Runs the server's request pipeline. set() creates the worker pool whose job is handleConnection,
 * and start() adds listeners. Each connection is read with a copy of the current limits, then
 * either refused with its status or dispatched. dispatch() applies the cross-origin check to POSTs
 * and WebSocket upgrades, then tries the pre-handler, static files, the exact route and the prefix
 * routes. run() wraps each handler so a throw becomes a logged 500, or just an ended reply when
 * one had begun.
 */
#include "network/http/server.h"

#include "foundation/contain.h"

namespace corvane::eth::http {

namespace {

std::string lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "host:port" with the scheme's port when none is written.
std::string withPort(std::string_view authority, std::string_view defaultPort)
{
    // Userinfo up to '@' is dropped, so "user@box" and "box" compare equal.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    const size_t close = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // A colon counts as a port separator only after any ']', so "[::1]" gets the default port
    // added while "[::1]:8080" keeps its own.
    const bool hasPort = colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
    std::string out = lowered(authority);
    if (!hasPort)
        out += ":" + std::string(defaultPort);
    return out;
}

} // namespace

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

bool Server::sameOrigin(std::string_view origin, std::string_view host)
{
    // A present Origin needs both a scheme and a Host header to compare against.
    if (origin.empty())
        return true;
    const size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos || host.empty())
        return false; // "null" and other opaque origins
    const std::string s = lowered(origin.substr(0, scheme));
    std::string_view authority = origin.substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    const std::string_view port = s == "https" ? "443" : "80";
    return withPort(authority, port) == withPort(host, port);
}

bool Server::set(const std::string& name, const std::filesystem::path& documentRoot, Handler preHandler,
                 size_t workers, size_t queueLimit)
{
    ScopeLog scope(this, "set({},{},{})", name, documentRoot.string(), workers);
    serverName_ = name;
    documentRoot_ = documentRoot;
    preHandler_ = std::move(preHandler);
    // Pool jobs call back into this Server through the captured pointer; the destructor calls
    // stop() on the pool before members are destroyed.
    pool_.setup([this](e_conn& c) { handleConnection(c); }, workers, queueLimit);
    return true;
}

void Server::on(const std::string& method, const std::string& path, Handler handler)
{
    // Registering the same method and path again replaces the earlier handler.
    routes_[method][path] = std::move(handler);
}

void Server::onPrefix(const std::string& method, const std::string& prefix, Handler handler)
{
    // The map keeps prefixes sorted, which fixes the order in which several matching prefix routes
    // run.
    prefixRoutes_[method][prefix] = std::move(handler);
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

void Server::handleConnection(e_conn& c)
{
    if (!c.connection)
        return;
    Conn conn(this);
    // limits() copies the limits under the mutex once per connection, so a change applies to
    // connections handled afterwards.
    conn.readRequest(*c.connection, c.connection->peerAddress(), limits());
    if (const int refused = conn.errorStatus()) {
        conn.sendStatus(refused);
        // Let the reply reach the peer before the unread rest resets the connection.
        c.connection->shutdownSend();
        char sink[4096];
        // The drain is bounded at 64 reads of up to 4096 bytes each, and stops early once a read
        // returns nothing.
        for (int i = 0; i < 64 && c.connection->receiveWithin(sink, sizeof sink, 200) > 0; ++i) {
        }
        return;
    }
    conn.splitTarget();
    // dispatch is false only when no step answered, which turns into 404.
    if (!dispatch(conn))
        conn.sendStatus(404);
}

bool Server::run(const Handler& handler, Conn& conn)
{
    try {
        return handler(conn);
    } catch (...) {
        // catch (...) also takes exceptions not derived from std::exception; the method and path
        // are logged.
        logThrown(this, "Handler", conn.getMethod() + " " + conn.path());
    }
    // Nothing sent yet: the client learns it failed. After a reply began
    // the connection just ends.
    if (!conn.replied())
        conn.sendStatus(500);
    // True after a throw, so dispatch treats the request as answered and sends no 404.
    return true;
}

bool Server::dispatch(Conn& conn)
{
    const std::string method = conn.getMethod();
    const std::string& path = conn.path();

    // Scripts and show control send no Origin; a browser page of another
    // site does, and may not post to the API or open a channel.
    const bool upgrade = !conn.getHeader("Sec-WebSocket-Key").empty() || !conn.getHeader("Upgrade").empty();
    if ((method == "POST" || upgrade) && !sameOrigin(conn.getHeader("Origin"), conn.getHeader("Host"))) {
        conn.sendStatus(403);
        return true;
    }

    if (preHandler_ && run(preHandler_, conn))
        return true;

    // An empty path is the site root: GET / serves index.html, falling back to index.htm.
    if (path.empty() && method == "GET" && (conn.sendFile("index.html") || conn.sendFile("index.htm")))
        return true;
    // A static file takes precedence over any route registered for the same path.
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
        // Every matching prefix runs, even after an exact route answered, and each gets the path
        // after its prefix. For path "api/v1", prefixes "api" and "api/v" run in that order with
        // rests "/v1" and "1". The result is true if any of them returned true.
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
