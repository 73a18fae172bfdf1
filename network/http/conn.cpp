/*
 * Carries one accepted connection through reading its request, replying, serving files and running
 * a WebSocket channel. readRequest attaches the socket to a deadline-aware SocketSource and a
 * ByteReader that Request parses from. The same reader later feeds WebSocket frames, so bytes
 * received behind the head are not lost. Every write goes through sendLocked under sendMutex_,
 * which keeps a frame header and its payload together while a reader thread answers pings or
 * closes. closeSent_ lets at most one close frame go out, and replied_ records that output has
 * started.
 */
#include "network/http/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "network/http/base64.h"
#include "network/http/server.h"
#include "network/http/sha1.h"

namespace corvane::eth::http {

namespace {

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Replies and frames are written in pieces of at most this size.
constexpr size_t kSendChunk = 1024 * 1024;
// File reads go through a buffer of at most this size plus the response head.
constexpr size_t kFileChunk = 256 * 1024;

// Monotonic milliseconds, so deadlines do not move when the wall clock is changed.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Strips only spaces and tabs, the whitespace allowed around header values.
std::string trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

// Whether a comma-separated header value holds token (any case).
bool hasToken(std::string_view value, std::string_view token)
{
    // "keep-alive, Upgrade" is split at commas into "keep-alive" and "Upgrade", and the second
    // matches "upgrade" in any case; an empty value returns false.
    while (!value.empty()) {
        const size_t comma = value.find(',');
        if (equalsNoCase(trimmed(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Whether inner lies inside (or is) outer, element by element.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // Compares element by element: /srv/www against /srv/www/a.html matches every element of outer
    // and returns true, while /srv/wwwx differs at the last one.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

long Conn::SocketSource::readSome(uint8_t* dst, size_t n)
{
    // A missing socket reads as a failure.
    if (!socket)
        return -1;
    int timeout = -1;
    // Each call waits only for the time left until the shared deadline, capped to fit an int, so a
    // slow trickle of bytes cannot stretch the whole read past it.
    if (deadlineMs > 0) {
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0) {
            timedOut = true;
            return -1;
        }
        timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    // Each receive asks for at most 2^30 bytes, so the count fits the int result.
    const int got = socket->receiveWithin(dst, std::min<size_t>(n, 1 << 30), timeout);
    // A timeout is returned as a failure (-1) with timedOut set, so readRequest can tell it apart
    // from a close.
    if (got == Socket::kTimedOut) {
        timedOut = true;
        return -1;
    }
    return got;
}

Conn::Conn() = default;

Conn::Conn(const Server* server) : server_(server) {}

Conn::~Conn()
{
    if (socket_)
        socket_->close();
}

bool Conn::readRequest(Socket& socket, const sockaddr_in& peer, const RequestLimits& limits)
{
    // The socket is not owned; the destructor closes it.
    socket_ = &socket;
    char text[INET_ADDRSTRLEN] = {};
    peerIp_ = ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) ? text : "";
    socket.setNoDelay(true);
    source_.socket = &socket;
    source_.timedOut = false;
    // A negative limit means no deadline. A limit of 0 is raised to 1 ms, so the deadline stays
    // nonzero and expires at once instead of meaning none.
    source_.deadlineMs = limits.readTimeoutMs >= 0 ? nowMs() + std::max(limits.readTimeoutMs, 1) : 0;
    // The reader is kept so that readFrame continues from whatever Request left in its buffer.
    reader_ = std::make_unique<ByteReader>(source_);
    const bool ok = request_.read(*reader_, limits);
    // A read cut short by the deadline becomes a timeout only when the parser has not already
    // chosen a refusal status.
    if (!ok && source_.timedOut && request_.errorStatus() == 0)
        request_.setTimedOut();
    return ok;
}

const char* Conn::reason(int code)
{
    switch (code) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

bool Conn::sendBytes(const void* data, size_t n)
{
    if (!socket_)
        return false;
    // Whole writes are serialised so the bytes of concurrent replies or frames do not interleave.
    std::lock_guard lock(sendMutex_);
    return sendLocked(data, n);
}

bool Conn::sendLocked(const void* data, size_t n)
{
    // Set before sending, so a reply that fails on the wire still counts as replied.
    replied_.store(true);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // The first failing sendAll stops the remaining pieces.
        const size_t part = std::min(n, kSendChunk);
        if (socket_->sendAll(p, part) <= 0)
            return false;
        p += part;
        n -= part;
    }
    return true;
}

bool Conn::sendStatus(int code)
{
    // Empty body and Connection: close, matching one request per connection.
    const std::string head =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", code, reason(code));
    sendBytes(head.data(), head.size());
    return true;
}

bool Conn::sendOK()
{
    return sendStatus(200);
}

bool Conn::reply(int code, std::string_view body, const char* contentType)
{
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nContent-Type: {}\r\nConnection: close\r\n\r\n",
                                   code, reason(code), body.size(), contentType ? contentType : "");
    // Bodies up to 64 KiB go out in one write with the head. Larger ones go in a second write,
    // which is skipped when the head could not be sent.
    if (body.size() <= 64 * 1024) {
        head.append(body);
        sendBytes(head.data(), head.size());
    } else if (sendBytes(head.data(), head.size())) {
        sendBytes(body.data(), body.size());
    }
    return true;
}

bool Conn::replyJSON(int code, const nlohmann::json& value)
{
    std::string text;
    try {
        // Strict handling throws on invalid UTF-8 instead of replacing it; the reply then keeps
        // the code with an empty body.
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        text.clear(); // a string that is not UTF-8
    }
    return reply(code, text, "application/json");
}

const char* Conn::fileType(std::string_view path)
{
    // Only the extension of the last path element counts: "a.d/page.HTML" gives ".HTML", matched
    // in any case, and "a.d/readme" gives "".
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "";
    const std::string_view ext = name.substr(dot);
    if (equalsNoCase(ext, ".html"))
        return "text/html; charset=utf-8";
    if (equalsNoCase(ext, ".js"))
        return "application/x-javascript; charset=utf-8";
    return "";
}

bool Conn::staticPathAllowed(std::string_view path)
{
    // Control bytes, NUL and DEL included, are refused.
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    size_t start = 0;
    // The loop runs while start <= size, so the empty path and the element after a final separator
    // are checked too. "a/../b" stops at "..", while "a..b" passes because only whole elements
    // count.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string Conn::serverName() const
{
    return server_ ? server_->serverName() : std::string("cor-server");
}

bool Conn::sendFileAt(const std::filesystem::path& full, const char* type)
{
    // O_CLOEXEC keeps the descriptor out of any child process.
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // fstat on the open descriptor checks the same file that is then read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string head = fmt::format(
        "HTTP/1.1 200 OK\r\nServer: {}/0.1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
        "Content-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        serverName(), type, size);
    // The buffer holds the head plus at most one file chunk: a 10-byte file with a 100-byte head
    // gives 110 bytes and a single send.
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(size, kFileChunk)) + head.size());
    std::copy(head.begin(), head.end(), buf.begin());
    size_t fill = head.size();
    uint64_t left = size;
    bool ok = true;
    // The head goes out with the first piece of the file.
    while (ok) {
        // Fills the buffer until it is full or the file is used up; EINTR retries the read.
        while (left > 0 && fill < buf.size()) {
            const ssize_t n = ::read(fd, buf.data() + fill, std::min<uint64_t>(left, buf.size() - fill));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                left = 0; // shrank while being sent: the peer sees a short body
                break;
            }
            fill += static_cast<size_t>(n);
            left -= static_cast<uint64_t>(n);
        }
        // Only later rounds start at 0, so this stops when such a round read nothing.
        if (fill == 0)
            break;
        // A failed send ends the loop.
        ok = sendBytes(buf.data(), fill);
        fill = 0;
        if (left == 0)
            break;
    }
    ::close(fd);
    return true;
}

bool Conn::sendFile(const std::string& path)
{
    if (!staticPathAllowed(path))
        return false;
    // Backslashes become separators before the path is joined to the root.
    std::string relative = path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::filesystem::path root = server_ ? server_->documentRoot() : std::filesystem::path(".");
    std::error_code ec;
    // The root is resolved too, so the containment check compares two link-free absolute paths.
    const std::filesystem::path rootReal = std::filesystem::canonical(root, ec);
    if (ec)
        return false;
    // Joined as text, so a leading '/' in relative adds a separator instead of replacing the root,
    // as operator/ would.
    const std::filesystem::path full = std::filesystem::path(root.string() + "/" + relative);
    const std::filesystem::path real = std::filesystem::canonical(full, ec);
    // Only regular files that stay inside the root once links are resolved.
    if (ec || !within(real, rootReal) || !std::filesystem::is_regular_file(real, ec))
        return false;
    // The content type follows the requested name, not the resolved link target.
    return sendFileAt(real, fileType(relative));
}

bool Conn::sendImage(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    return sendFileAt(path, "image/jpg");
}

bool Conn::upgradeWebSocket()
{
    // Every check returns before anything is sent.
    if (request_.method() != "GET")
        return false;
    if (!hasToken(getHeader("Upgrade"), "websocket") || !hasToken(getHeader("Connection"), "upgrade"))
        return false;
    if (trimmed(getHeader("Sec-WebSocket-Version")) != "13")
        return false;
    const std::string key = trimmed(getHeader("Sec-WebSocket-Key"));
    // The key must be Base64 of exactly 16 bytes. The decoded bytes only validate it; the accept
    // value uses the trimmed key text as received.
    const auto nonce = base64Decode(key);
    if (!nonce || nonce->size() != 16)
        return false;
    // The accept value is the Base64 of the SHA-1 digest of the key joined with the fixed GUID.
    const SHA1::Digest digest = SHA1::of(key + std::string(kWebSocketGuid));
    const std::string accept = base64Encode(digest.data(), digest.size());
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
    source_.deadlineMs = 0; // a channel may stay quiet for as long as it likes
    sendBytes(head.data(), head.size());
    return true;
}

bool Conn::sendFrame(uint8_t opcode, const void* data, size_t n)
{
    if (!socket_)
        return false;
    // The header is built before the lock. Header and payload are sent under one hold of the lock,
    // so another thread's frame cannot fall between them.
    const ws::FrameHeader h = ws::frameHeader(opcode, n);
    std::lock_guard lock(sendMutex_);
    if (socket_->sendAll(h.bytes.data(), h.size) <= 0)
        return false;
    return sendLocked(data, n);
}

bool Conn::sendClose(uint16_t code)
{
    // exchange makes the first caller the only sender; later calls return false and send nothing.
    if (closeSent_.exchange(true))
        return false;
    // The code goes out big-endian: 1002 becomes 0x03 0xEA.
    const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return sendFrame(ws::kClose, payload, 2);
}

bool Conn::readFrame(e_frame& frame)
{
    if (!socket_)
        return false;
    // A channel read without readRequest creates its reader here.
    if (!reader_)
        reader_ = std::make_unique<ByteReader>(source_);
    switch (ws::readFrame(*reader_, frame, maxFrame_)) {
    case ws::FrameStatus::Ended:
        return false;
    case ws::FrameStatus::ProtocolError:
        sendClose(ws::kProtocolError);
        return false;
    case ws::FrameStatus::TooBig:
        sendClose(ws::kTooBig);
        return false;
    case ws::FrameStatus::Ok:
        break;
    }
    // A ping is answered with its own payload, but no pong follows once a close has been sent. The
    // first close from either side sets closeSent_, so a close answering ours is not echoed back.
    if (frame.opcode == ws::kPing && !closeSent_) {
        sendFrame(ws::kPong, frame.payload.data(), frame.payload.size());
    } else if (frame.opcode == ws::kClose && !closeSent_.exchange(true)) {
        // Echo the peer's status code, if it gave one.
        sendFrame(ws::kClose, frame.payload.data(), std::min<size_t>(frame.payload.size(), 2));
    }
    return true;
}

bool Conn::sendText(const void* data, size_t n)
{
    // Empty text, and any text after a close, is refused.
    if (!data || n == 0 || closeSent_)
        return false;
    return sendFrame(ws::kText, data, n);
}

} // namespace corvane::eth::http
