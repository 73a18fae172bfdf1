#pragma once

// One parsed HTTP request: request line, headers, body and its parts.
// It reads from a ByteReader and knows nothing of sockets, so the fuzzer and
// the parser tests drive it over memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/http/args.h"
#include "network/http/byte_reader.h"
#include "network/http/content.h"

namespace corvane::eth::http {

// Bounds on what one request may bring.
struct RequestLimits {
  std::size_t lineBytes = 8 * 1024;    // request line, one header line
  std::size_t headBytes = 64 * 1024;   // every byte of the head
  std::size_t headerCount = 100;
  // Body of a request no route takes; a route has a limit of its own
  // (Server::on).
  std::uint64_t bodyBytes = 16u * 1024 * 1024;
  int readTimeoutMs = 15000;           // head and body together; < 0: none
};

class Request {
 public:
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  // Content data points into the body's buffer, which a move keeps.
  Request(Request&&) = default;
  Request& operator=(Request&&) = default;

  // Reads and parses head and body. False when the request is incomplete or
  // bad; then errorStatus() tells whether it must be refused with a status
  // (0: whatever was read may still be dispatched).
  bool read(ByteReader& in, const RequestLimits& limits = {});

  // The same in steps, for input that arrives in pieces (the server's
  // reception reads heads without holding a worker):
  enum class Head { More, Done, Refused };
  // Takes head bytes as they arrive; `used` tells how many of them belong
  // to the head (the rest is body or WebSocket frames).
  Head feedHead(const std::uint8_t* data, std::size_t n, std::size_t& used, const RequestLimits& limits);
  bool headDone() const { return headDone_; }
  // After the head: checks the announced length against bodyLimit. False
  // (with 400 or 413 in errorStatus) when it is refused; nothing is
  // allocated for a refused body.
  bool acceptLength(std::uint64_t bodyLimit);
  // Takes the body (exactly getContentLength() bytes) and parses it into
  // contents; the result of read().
  bool setBody(std::vector<std::uint8_t> body);

  // The status a refused request is answered with: 400, 408, 413, 431; 0 when
  // nothing was refused.
  int errorStatus() const { return errorStatus_; }

  // [method, target, version]; target without its leading '/', undecoded.
  const std::vector<std::string>& parts() const { return parts_; }
  std::string method() const { return parts_.empty() ? std::string() : parts_[0]; }
  std::string getTarget() const { return parts_.size() >= 2 ? parts_[1] : std::string(); }

  // Header value of that name (case-insensitive, as HTTP names are); the
  // first occurrence wins; "" when absent.
  std::string getHeader(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  // The announced body length; 0 when absent or not a valid number.
  std::uint64_t getContentLength() const { return contentLength_; }

  // "" unless there is a body with exactly one content: that content's bytes
  // followed by one NUL.
  std::string getBody() const;

  const std::vector<std::uint8_t>& body() const { return body_; }
  const std::vector<std::shared_ptr<Content>>& contents() const { return contents_; }

  // Path (target up to the first '?') and arguments, each percent-decoded
  // after the split.
  void splitTarget(std::string& path, Args& args) const;

  // Marks the head as timed out (set by the connection, whose source knows).
  void setTimedOut() { errorStatus_ = 408; }

 private:
  bool readHead(ByteReader& in, const RequestLimits& limits);
  bool readBody(ByteReader& in, const RequestLimits& limits);
  bool parseMultipart(std::string_view contentType);
  void takeLine(const RequestLimits& limits);

  // Head parsing state, kept between pieces.
  std::string line_;
  int lastDropped_ = 0;
  std::size_t headBytes_ = 0;
  bool headDone_ = false;

  std::vector<std::string> parts_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::uint8_t> body_;
  std::vector<std::shared_ptr<Content>> contents_;
  std::uint64_t contentLength_ = 0;
  int errorStatus_ = 0;
};

// The text after key in line up to the next double quote or the line's end;
// "" when key is absent. key usually ends in a double quote (name=").
std::string quotedValue(std::string_view line, std::string_view key);

// ASCII case-insensitive comparison and search.
bool equalsNoCase(std::string_view a, std::string_view b);
std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t from = 0);

}  // namespace corvane::eth::http
