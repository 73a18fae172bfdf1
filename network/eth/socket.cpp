/*
 * Implements the IPv4 Socket on POSIX calls. The core is a guard protocol: each system call on the
 * descriptor runs inside a Use, which counts itself in users_ under mutex_. close() marks
 * closing_, shuts the descriptor down to wake blocked calls, waits until users_ reaches zero and
 * only then closes it. Setup calls build on each other (listen and openUDP call create then bind),
 * and they close the socket when a step fails. Each accepted connection becomes a new Socket that
 * copies the listener's type, family, local address and port.
 */
#include "network/eth/socket.h"

#include "network/eth/resolve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

namespace corvane::eth {

namespace {

bool validPort(int port)
{
    // Port 0, which would let the kernel choose, is rejected along with anything above 65535.
    return port > 0 && port <= 65535;
}

sockaddr_in ipv4(in_addr addr, int port)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // The port is converted to network order here; addr already arrives in network order from
    // resolveTo.
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr = addr;
    return sin;
}

const sockaddr* asSockaddr(const sockaddr_in& sin)
{
    return reinterpret_cast<const sockaddr*>(&sin);
}

} // namespace

Socket::Use::Use(Socket& s) : s_(s)
{
    std::lock_guard lock(s_.mutex_);
    // Once close() has begun, new calls are refused, so they cannot prolong its wait for users_ to
    // reach zero.
    if (s_.fd_ < 0 || s_.closing_) {
        fd_ = -1;
        return;
    }
    fd_ = s_.fd_;
    ++s_.users_;
}

Socket::Use::~Use()
{
    // A refused Use never counted itself, so it must not decrement users_.
    if (fd_ < 0)
        return;
    std::lock_guard lock(s_.mutex_);
    // The last user wakes close(), which waits for users_ == 0 before closing the descriptor.
    if (--s_.users_ == 0)
        s_.idle_.notify_all();
}

bool Socket::Use::stopping() const
{
    std::lock_guard lock(s_.mutex_);
    // shut_ stays set after shutdown() until adopt() resets it for a new descriptor.
    return s_.shut_ || s_.closing_;
}

Socket::~Socket()
{
    close();
}

int Socket::handle() const
{
    std::lock_guard lock(mutex_);
    return fd_;
}

void Socket::adopt(int fd, int type)
{
    {
        std::lock_guard lock(mutex_);
        // The guard state is reset, so a Socket reused after close() starts with no users and no
        // stop request.
        fd_ = fd;
        users_ = 0;
        closing_ = false;
        shut_ = false;
    }
    family_ = AF_INET;
    type_ = type;
    state_.fetch_or(kOpen);
}

bool Socket::create(int type)
{
    // Closing first means create() on an open socket replaces the old descriptor instead of
    // leaking it.
    close();
    if (type != SOCK_STREAM && type != SOCK_DGRAM)
        return false;
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    adopt(fd, type);
    return true;
}

bool Socket::resolveTo(std::string_view host, in_addr& out) const
{
    const auto list = resolve(host);
    if (list.empty())
        return false;
    // Only the first address of the resolver's list is used.
    std::memcpy(&out, list.front().addr.data(), 4);
    return true;
}

bool Socket::bind(int port, std::string_view host)
{
    if (!isOpen())
        return false;
    // port_ is recorded before validation, so port() reports the requested port even when bind
    // fails.
    port_ = port;
    if (!validPort(port))
        return false;
    in_addr addr{};
    if (!resolveTo(host, addr))
        return false;
    // The all-ones address only when it was asked for by name.
    if (addr.s_addr == htonl(INADDR_BROADCAST) && !(host.empty() || host == "255.255.255.255"))
        return false;
    local_ = ipv4(addr, port);
    Use use(*this);
    return use.fd() >= 0 && ::bind(use.fd(), asSockaddr(local_), sizeof local_) == 0;
}

bool Socket::connect(std::string_view host, int port)
{
    if (!validPort(port))
        return false;
    // A fresh Socket gets a TCP descriptor here, so connect() needs no prior create().
    if (!isOpen() && !create(SOCK_STREAM))
        return false;
    port_ = port;
    in_addr addr{};
    // The literal broadcast address bypasses the resolver.
    if (host == "255.255.255.255")
        addr.s_addr = htonl(INADDR_BROADCAST);
    else if (!resolveTo(host, addr)) {
        // A failed lookup closes the socket, even one that was open before the call.
        close();
        return false;
    }
    const sockaddr_in target = ipv4(addr, port);
    bool ok = false;
    {
        Use use(*this);
        if (use.fd() >= 0) {
            if (::connect(use.fd(), asSockaddr(target), sizeof target) == 0) {
                ok = true;
            } else if (errno == EINTR || errno == EINPROGRESS) {
                // The connection goes on in the background: wait for its outcome.
                pollfd p{use.fd(), POLLOUT, 0};
                int r;
                do {
                    r = ::poll(&p, 1, -1);
                } while (r < 0 && errno == EINTR);
                int err = 0;
                socklen_t len = sizeof err;
                ok = r > 0 && ::getsockopt(use.fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
        }
    }
    if (!ok) {
        close();
        return false;
    }
    local_ = target;
    peer_ = target;
    return true;
}

bool Socket::listen(std::string_view host, int port)
{
    if (!validPort(port))
        return false;
    if (!create(SOCK_STREAM))
        return false;
    bool ok = false;
    {
        // A restarted player must get its port back at once; a second live
        // listener on the same address is still refused.
        Use use(*this);
        const int on = 1;
        ok = use.fd() >= 0 && ::setsockopt(use.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    }
    // bind resolves host and stores local_; listen only runs after the reuse option and the bind
    // succeed.
    ok = ok && bind(port, host);
    if (ok) {
        Use use(*this);
        ok = use.fd() >= 0 && ::listen(use.fd(), backlog()) == 0;
    }
    if (!ok) {
        close();
        return false;
    }
    // host_ keeps the text exactly as given, including an empty one.
    host_ = std::string(host);
    hostPort_ = port;
    return true;
}

int Socket::backlog()
{
    // Read once per process, as the static is initialised a single time. A missing, unreadable or
    // non-positive value falls back to SOMAXCONN.
    static const int value = [] {
        int n = 0;
        if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
            if (std::fscanf(f, "%d", &n) != 1)
                n = 0;
            std::fclose(f);
        }
        return n > 0 ? n : SOMAXCONN;
    }();
    return value;
}

bool Socket::openUDP(std::string_view host, int port)
{
    if (!validPort(port))
        return false;
    if (!create(SOCK_DGRAM))
        return false;
    if (!bind(port, host)) {
        close();
        return false;
    }
    host_ = std::string(host);
    hostPort_ = port;
    // The receive buffer is sized up front; receiveLoop also sizes it lazily for sockets opened
    // other ways.
    receiveBuffer_.resize(kReceiveBufferSize);
    return true;
}

Socket::AcceptFailure Socket::acceptFailure(int err)
{
    // Example: EAGAIN from a non-blocking listener with nobody waiting falls to the default and
    // gives Stop.
    switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
        return AcceptFailure::Retry; // one failed connection, not a failed listener
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::Wait;
    default:
        return AcceptFailure::Stop;
    }
}

std::unique_ptr<Socket> Socket::accepted(int fd, const sockaddr_in& peer) const
{
    auto s = std::make_unique<Socket>();
    s->adopt(fd, type_);
    s->family_ = family_;
    s->local_ = local_;
    // The peer comes from accept4, while local_ and port_ are the listener's own.
    s->peer_ = peer;
    s->port_ = port_;
    return s;
}

std::unique_ptr<Socket> Socket::accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd;
        int err;
        {
            Use use(*this);
            if (use.fd() < 0)
                return nullptr;
            // errno is captured at once, before stopping() and the Use destructor run more code.
            fd = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            err = errno;
            // Any failure after shutdown or close began returns null without classifying errno.
            if (fd < 0 && use.stopping())
                return nullptr;
        }
        if (fd >= 0)
            return accepted(fd, peer);
        switch (acceptFailure(err)) {
        case AcceptFailure::Retry:
            continue;
        case AcceptFailure::Wait:
            // Out of descriptors or memory: wait a little instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        case AcceptFailure::Stop:
            return nullptr;
        }
    }
}

std::unique_ptr<Socket> Socket::acceptNow(int& err)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd;
    {
        Use use(*this);
        if (use.fd() < 0) {
            err = EBADF;
            return nullptr;
        }
        // There is no retry loop here; the caller classifies err, for example with acceptFailure.
        fd = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        err = fd < 0 ? errno : 0;
    }
    return fd < 0 ? nullptr : accepted(fd, peer);
}

bool Socket::setNonBlocking(bool on)
{
    Use use(*this);
    if (use.fd() < 0)
        return false;
    const int flags = ::fcntl(use.fd(), F_GETFL);
    // The flags are read, modified and written back, so the other status flags are kept.
    return flags >= 0 && ::fcntl(use.fd(), F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool Socket::receiveLoop(const ReceiveCallback& callback)
{
    if (receiveBuffer_.empty())
        receiveBuffer_.resize(kReceiveBufferSize);
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n;
        {
            // The Use covers only the recvfrom, not the callback, so a callback that closes this
            // socket does not wait on its own call.
            Use use(*this);
            if (use.fd() < 0)
                return true;
            n = ::recvfrom(use.fd(), receiveBuffer_.data(), receiveBuffer_.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 is an empty datagram, unless the socket was shut down to end
            // this loop or a stream ended.
            if (n == 0 && (type_ == SOCK_STREAM || use.stopping()))
                return true;
        }
        if (n < 0)
            return true;
        // Example: a zero-length UDP datagram on a running socket reaches here and is skipped.
        if (n == 0)
            continue;
        if (type_ == SOCK_STREAM)
            from = peer_;
        if (callback)
            callback(receiveBuffer_.data(), static_cast<int>(n), from);
    }
}

int Socket::sendAll(const void* data, size_t size)
{
    // The cap keeps the returned byte count within int.
    if (size > static_cast<size_t>(INT_MAX))
        return -1;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // A 0 or -1 stops the loop without reporting bytes already sent.
        const ssize_t n = onDescriptor([&](int fd) { return ::send(fd, p, left, MSG_NOSIGNAL); });
        if (n <= 0)
            return static_cast<int>(n);
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<int>(size);
}

int64_t Socket::sendFileRange(int fileFd, uint64_t offset, uint64_t count)
{
    off_t at = static_cast<off_t>(offset);
    uint64_t left = count;
    while (left > 0) {
        const ssize_t n = onDescriptor(
            [&](int fd) { return ::sendfile(fd, fileFd, &at, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30))); });
        if (n < 0)
            return -1;
        if (n == 0)
            break; // the file ended early
        left -= static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(count - left);
}

int Socket::sendLine(std::string_view text)
{
    // The lock is held through sendAll, so lines sent from several threads never interleave their
    // bytes.
    std::lock_guard lock(sendMutex_);
    // Example: with the 65,536-byte buffer, text of up to 65,534 bytes fits with its CR LF.
    if (text.size() > kLineBufferSize - 2)
        return -1;
    if (lineBuffer_.empty())
        lineBuffer_.resize(kLineBufferSize);
    std::memcpy(lineBuffer_.data(), text.data(), text.size());
    lineBuffer_[text.size()] = '\r';
    lineBuffer_[text.size() + 1] = '\n';
    return sendAll(lineBuffer_.data(), text.size() + 2);
}

int Socket::receive(void* buffer, size_t size)
{
    for (;;) {
        Use use(*this);
        // A closed socket gives 0, the same as the end of the stream.
        if (use.fd() < 0)
            return 0;
        const ssize_t n = ::recv(use.fd(), buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

int Socket::receiveWithin(void* buffer, size_t size, int timeoutMs)
{
    if (timeoutMs < 0)
        return receive(buffer, size);
    // The deadline is fixed once, so retries do not extend it. Example: with 500 ms, a poll
    // interrupted after 200 ms waits about 300 ms more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Use use(*this);
        if (use.fd() < 0)
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{use.fd(), POLLIN, 0};
        // An expired deadline still checks once without waiting.
        const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return kTimedOut;
        // MSG_DONTWAIT keeps a recv from blocking if the data reported by poll is gone; EAGAIN
        // then goes back to polling.
        const ssize_t n = ::recv(use.fd(), buffer, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

bool Socket::setNoDelay(bool on)
{
    Use use(*this);
    const int v = on ? 1 : 0;
    return use.fd() >= 0 && ::setsockopt(use.fd(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

bool Socket::attach(int fd, int type)
{
    close();
    if (fd < 0)
        return false;
    adopt(fd, type);
    return true;
}

int Socket::sendTo(const void* data, size_t size, const sockaddr_in& address)
{
    for (;;) {
        Use use(*this);
        if (use.fd() < 0)
            return -1;
        const ssize_t n = ::sendto(use.fd(), data, size, MSG_NOSIGNAL, asSockaddr(address), sizeof address);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

bool Socket::setSendTimeout(int ms)
{
    Use use(*this);
    timeval tv{};
    tv.tv_sec = ms / 1000;
    // Example: 1500 ms becomes 1 s and 500000 µs; 0 sets no timeout.
    tv.tv_usec = (ms % 1000) * 1000;
    return use.fd() >= 0 && ::setsockopt(use.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool Socket::setBroadcast(bool on)
{
    Use use(*this);
    const int v = on ? 1 : 0;
    return use.fd() >= 0 && ::setsockopt(use.fd(), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0;
}

void Socket::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || closing_)
            return;
        // shut_ is set before the shutdown, so calls it wakes see stopping() and end quietly.
        shut_ = true;
    }
    Use use(*this);
    if (use.fd() >= 0)
        ::shutdown(use.fd(), SHUT_RDWR);
}

void Socket::shutdownSend()
{
    Use use(*this);
    // shut_ is left unset here, so stopping() stays false and reads go on.
    if (use.fd() >= 0)
        ::shutdown(use.fd(), SHUT_WR);
}

void Socket::close()
{
    std::unique_lock lock(mutex_);
    if (fd_ < 0)
        return;
    // A second closer waits until the first has finished, then returns.
    if (closing_) {
        // Another thread closes it: return once it is closed.
        idle_.wait(lock, [this] { return !closing_; });
        return;
    }
    closing_ = true;
    shut_ = true;
    const int fd = fd_;
    // The lock is dropped during ::shutdown because woken calls need it in their Use destructor to
    // leave.
    lock.unlock();
    ::shutdown(fd, SHUT_RDWR); // wakes accept, recv and recvfrom
    lock.lock();
    // The descriptor is closed only after this wait, so no running call sees its number reused.
    idle_.wait(lock, [this] { return users_ == 0; });
    ::close(fd);
    fd_ = -1;
    closing_ = false;
    state_.fetch_and(~kOpen);
    // This wakes any concurrent close() waiting for closing_ to clear.
    idle_.notify_all();
}

} // namespace corvane::eth
