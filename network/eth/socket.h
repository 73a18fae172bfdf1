#pragma once
// One IPv4 socket (TCP or UDP) shared by every server, listener and sender.
//
// A socket is usually closed by a thread other than the one blocked on it.
// close() therefore shuts the socket down first (which wakes a blocked
// accept, recv or recvfrom), waits until no call of this object is still
// inside the kernel with the descriptor, and only then closes it, so the
// descriptor number can never be reused under a running call. Blocking calls
// of this class may thus be ended from any thread by close() or shutdown();
// the object itself must outlive the threads that use it.

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::eth {

class Socket {
public:
    using ReceiveCallback = std::function<void(const std::byte* data, int length, const sockaddr_in& sender)>;

    static constexpr uint64_t kOpen = 1;
    static constexpr size_t kLineBufferSize = 65536;
    static constexpr size_t kReceiveBufferSize = 65536;
    // The listen backlog: the system's largest (net.core.somaxconn), so a
    // burst of clients waits in the kernel instead of having its SYNs dropped.
    static int backlog();

    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Every operation returns false (or null) on failure and logs nothing.
    bool create(int type);                        // SOCK_STREAM or SOCK_DGRAM; closes first
    bool bind(int port, std::string_view host);   // on the first IPv4 address of host
    bool connect(std::string_view host, int port);
    bool listen(std::string_view host, int port); // TCP, address reuse, backlog()
    bool openUDP(std::string_view host, int port);
    std::unique_ptr<Socket> accept();
    // One accept that does not wait (the listener is non-blocking): null
    // with err set (EAGAIN when no connection waits). The connection itself
    // blocks as accept()'s do.
    std::unique_ptr<Socket> acceptNow(int& err);
    bool setNonBlocking(bool on);
    // What a failed accept means for the listener.
    enum class AcceptFailure {
        Retry, // one connection failed (aborted, interrupted): accept again
        Wait,  // out of descriptors or memory: accept again in a moment
        Stop,  // the listener failed, or (non-blocking) nobody waits
    };
    static AcceptFailure acceptFailure(int err);

    // Receives datagrams (or stream chunks) and hands each to callback until
    // the socket is closed or shut down, or the receive fails. Empty
    // datagrams are skipped. Returns true.
    bool receiveLoop(const ReceiveCallback& callback);

    // The text and CR LF in one buffer, sent until every byte is out. Returns
    // the bytes of the line, or the failing send's result (0 or -1); -1 when
    // text and CR LF do not fit the 65,536-byte line buffer or the socket is closed.
    int sendLine(std::string_view text);

    // Every byte of data (repeating send); the byte count or the failing result.
    int sendAll(const void* data, size_t size);
    // Count bytes of an open file from offset, copied by the kernel
    // (sendfile), repeated until every byte is out. The bytes sent; fewer
    // when the file ended early; -1 or 0 when a send failed.
    int64_t sendFileRange(int fileFd, uint64_t offset, uint64_t count);
    // One recv; >0 bytes, 0 at the end of the stream or after close, -1 on error.
    int receive(void* buffer, size_t size);
    // The same, waiting at most timeoutMs for data (negative: no limit);
    // kTimedOut when nothing arrived in time.
    static constexpr int kTimedOut = -2;
    int receiveWithin(void* buffer, size_t size, int timeoutMs);
    // A send that fails instead of blocking longer than ms (0: no limit).
    bool setSendTimeout(int ms);
    bool setNoDelay(bool on);
    // Takes over a connected stream descriptor (a socketpair end in tests, an
    // inherited socket); closes what was open first.
    bool attach(int fd, int type);
    // One datagram to address; bytes sent or -1.
    int sendTo(const void* data, size_t size, const sockaddr_in& address);
    bool setBroadcast(bool on);

    // Wakes every blocked call (shutdown in both directions) and keeps the
    // descriptor until close().
    void shutdown();
    // Ends our sending side only (the peer reads the end of the stream).
    void shutdownSend();
    // Shutdown, wait for running calls, close; harmless when closed.
    void close();

    bool isOpen() const { return (state_.load() & kOpen) != 0; }
    // The descriptor, -1 while closed.
    int handle() const;
    int type() const { return type_; }
    int family() const { return family_; }
    int port() const { return port_; }
    const sockaddr_in& localAddress() const { return local_; }
    const sockaddr_in& peerAddress() const { return peer_; }
    // What listen() or openUDP() were given.
    const std::string& hostText() const { return host_; }
    int hostPort() const { return hostPort_; }

private:
    // Holds the descriptor for one system call; fd() is -1 when the socket
    // is closed or closing.
    class Use {
    public:
        explicit Use(Socket& s);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int fd() const { return fd_; }
        bool stopping() const; // shutdown or close asked since the call began

    private:
        Socket& s_;
        int fd_;
    };

    // One system call on the descriptor, call(fd), repeated while a signal
    // interrupts it; -1 when the socket is closed or closing.
    template <class Call>
    ssize_t onDescriptor(Call&& call)
    {
        for (;;) {
            ssize_t n;
            int err = 0;
            {
                Use use(*this);
                if (use.fd() < 0)
                    return -1;
                n = call(use.fd());
                err = errno;
            }
            if (n >= 0 || err != EINTR)
                return n;
        }
    }

    bool resolveTo(std::string_view host, in_addr& out) const;
    // The socket of a connection accepted on this listener.
    std::unique_ptr<Socket> accepted(int fd, const sockaddr_in& peer) const;
    void adopt(int fd, int type);

    mutable std::mutex mutex_; // guards fd_, users_, closing_, shut_
    std::condition_variable idle_;
    int fd_ = -1;
    int users_ = 0;        // calls inside the kernel with fd_
    bool closing_ = false; // close() runs
    bool shut_ = false;    // shutdown() or close() asked

    std::atomic<uint64_t> state_{0};
    int family_ = AF_INET;
    int type_ = 0;
    int port_ = 0;
    sockaddr_in local_{};
    sockaddr_in peer_{};
    std::string host_;
    int hostPort_ = 0;

    std::mutex sendMutex_; // guards lineBuffer_
    std::vector<char> lineBuffer_;
    std::vector<std::byte> receiveBuffer_;
};

} // namespace corvane::eth
