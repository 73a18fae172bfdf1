#pragma once
// One HTTP exchange on one accepted socket: the request (head, body,
// multipart parts), the path and arguments, every reply, and the WebSocket
// upgrade with its frames. A Conn lives on one worker for one request; only
// a WebSocket channel adds a reader thread (readFrame) beside the worker's
// sends.
//
// Replies are HTTP/1.1 with "Connection: close": one request per connection.

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/obj.h"
#include "network/eth/socket.h"
#include "network/http/args.h"
#include "network/http/byte_reader.h"
#include "network/http/content.h"
#include "network/http/frame_codec.h"
#include "network/http/request.h"

namespace corvane::eth::http {

class Server;

class Conn : public Obj {
public:
    CORVANE_OBJ_TYPE("class corvane::eth::http::Conn", "class corvane::eth::http::Conn")

    using e_frame = http::e_frame;

    static constexpr uint64_t kDefaultMaxFrame = 16u * 1024 * 1024;

    Conn();
    explicit Conn(const Server* server);
    ~Conn() override;

    // ---- request ----
    // Reads and parses the request on socket (not owned; closed by the
    // destructor). False when it is incomplete or refused; errorStatus()
    // then names the status a refusal is answered with (0: none).
    bool readRequest(Socket& socket, const sockaddr_in& peer, const RequestLimits& limits = {});
    int errorStatus() const { return request_.errorStatus(); }

    void splitTarget(std::string& path, Args& args) const { request_.splitTarget(path, args); }
    // Fills this connection's own path and arguments.
    void splitTarget() { request_.splitTarget(path_, args_); }

    std::string getMethod() const { return request_.method(); }
    std::string getTarget() const { return request_.getTarget(); }
    std::string getHeader(std::string_view name) const { return request_.getHeader(name); }
    uint64_t getContentLength() const { return request_.getContentLength(); }
    std::string getBody() const { return request_.getBody(); }
    const std::vector<std::shared_ptr<Content>>& contents() const { return request_.contents(); }
    const Request& request() const { return request_; }

    const std::string& path() const { return path_; }
    const std::string& pathRest() const { return pathRest_; }
    void setPathRest(std::string rest) { pathRest_ = std::move(rest); }
    const Args& args() const { return args_; }
    const std::string& peerIp() const { return peerIp_; }
    Socket* socket() const { return socket_; }

    // ---- replies (send failures are not reported) ----
    // Whether any reply bytes went out (or were tried): a handler that
    // fails after this cannot be answered with another status.
    bool replied() const { return replied_.load(); }
    bool sendStatus(int code);
    bool sendOK();
    bool reply(int code, std::string_view body, const char* contentType);
    bool replyJSON(int code, const nlohmann::json& value);
    // A regular file under the document root; false (nothing sent) when the
    // path names none or is not allowed.
    bool sendFile(const std::string& path);
    // An image file by absolute path, typed "image/jpg".
    bool sendImage(const std::filesystem::path& path);

    // ---- WebSocket ----
    // The RFC 6455 handshake: GET, Upgrade and Connection tokens, version
    // 13, a 16-byte key. True when the 101 reply was sent; false with
    // nothing sent otherwise.
    bool upgradeWebSocket();
    // One data frame. Pings are answered with a pong and close frames with
    // a close, and both are returned too. False when the socket ends or a
    // frame is refused (a close frame with the reason is sent then).
    bool readFrame(e_frame& frame);
    bool sendText(const void* data, size_t n);
    bool sendText(std::string_view text) { return sendText(text.data(), text.size()); }
    // Largest payload a client frame may announce on this channel.
    void setMaxFrameLength(uint64_t n) { maxFrame_ = n; }

    // The content type sendFile gives a path.
    static const char* fileType(std::string_view path);
    // Whether a request path may name a static file: no ".." element, no
    // NUL or control byte.
    static bool staticPathAllowed(std::string_view path);
    // The HTTP reason phrase of a status code ("" for unknown codes).
    static const char* reason(int code);

private:
    class SocketSource : public ByteSource {
    public:
        long readSome(uint8_t* dst, size_t n) override;
        Socket* socket = nullptr;
        // Steady-clock deadline for the whole read, 0: none.
        int64_t deadlineMs = 0;
        bool timedOut = false;
    };

    bool sendBytes(const void* data, size_t n);
    // The bytes in pieces, with the send lock already held.
    bool sendLocked(const void* data, size_t n);
    bool sendFrame(uint8_t opcode, const void* data, size_t n);
    bool sendClose(uint16_t code);
    bool sendFileAt(const std::filesystem::path& full, const char* type);
    std::string serverName() const;

    const Server* server_ = nullptr;
    Socket* socket_ = nullptr;
    Request request_;
    SocketSource source_;
    std::unique_ptr<ByteReader> reader_;
    std::string peerIp_;
    std::string path_;
    std::string pathRest_;
    Args args_;
    uint64_t maxFrame_ = kDefaultMaxFrame;
    std::mutex sendMutex_; // one frame or reply at a time on the socket
    std::atomic<bool> closeSent_{false};
    std::atomic<bool> replied_{false};
};

} // namespace corvane::eth::http
