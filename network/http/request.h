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
  std::uint64_t bodyBytes = 16u * 1024 * 1024;
  int readTimeoutMs = 15000;           // head and body together; < 0: none
};

class Request {
 public:
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Reads and parses head and body. False when the request is incomplete or
  // bad; then errorStatus() tells whether it must be refused with a status
  // (0: whatever was read may still be dispatched).
  bool read(ByteReader& in, const RequestLimits& limits = {});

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
  void takeLine(std::string& line, const RequestLimits& limits, bool& headEnded);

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
