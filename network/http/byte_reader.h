#pragma once

// Buffered, bounded reading of a byte stream (a socket, or memory for the
// fuzzers). The parsers take bytes one at a time from the buffer, so a
// request head costs a few recv calls instead of one per byte, and bytes
// that arrive behind the head (a body, WebSocket frames) stay in the buffer
// for the next reader.

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane::eth::http {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n (> 0) bytes into dst. > 0: bytes read; 0: the peer closed;
  // < 0: failure or timeout.
  virtual long readSome(std::uint8_t* dst, std::size_t n) = 0;
};

class ByteReader {
 public:
  explicit ByteReader(ByteSource& source) : source_(source) {}
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // The next byte (0..255), or -1 once the source has ended or failed.
  int next() {
    if (pos_ == end_ && !fill()) return -1;
    return buf_[pos_++];
  }

  // Exactly n bytes into dst; false when the source ends first.
  bool read(std::uint8_t* dst, std::size_t n);

  // Whether the source ended (closed, failed or timed out).
  bool ended() const { return ended_; }

 private:
  bool fill();

  ByteSource& source_;
  std::array<std::uint8_t, 16384> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

// A source over bytes held by the caller, delivered at most `chunk` bytes per
// read (0: all at once) so that parsers meet split input.
class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size, std::size_t chunk = 0)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size), chunk_(chunk) {}

  long readSome(std::uint8_t* dst, std::size_t n) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

}  // namespace corvane::eth::http
