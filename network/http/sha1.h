#pragma once

// SHA-1 (FIPS 180-1). Only the WebSocket handshake uses it; it is not meant
// for anything that needs a secure hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::eth::http {

class SHA1 {
 public:
  using Digest = std::array<std::uint8_t, 20>;

  SHA1();

  void update(const void* data, std::size_t n);
  void update(std::string_view text) { update(text.data(), text.size()); }

  // Finishes the message; the object starts afresh afterwards.
  Digest digest();

  // One-shot forms: the 20 digest bytes, or their 40 lower-case hex digits.
  static Digest of(std::string_view text);
  static std::string hexOf(std::string_view text);

 private:
  void reset();
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 5> h_{};
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;     // bytes waiting in buf_
  std::uint64_t total_ = 0;  // message length in bytes
};

}  // namespace corvane::eth::http
