/*
 * Encodes bytes to Base64 text and decodes it back, accepting only canonical padded input. The
 * encoder packs each three bytes into a 24-bit word and emits four 6-bit indexes into kAlphabet,
 * then pads a one- or two-byte tail with '='. The decoder maps each four-character group through
 * valueOf into a 24-bit word and unpacks up to three bytes from it. It lets '=' stand only in the
 * last two places of the final group.
 */
#include "network/http/base64.h"

namespace corvane::eth::http {

namespace {

// Index i holds the character for the 6-bit value i; valueOf is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the 6-bit value of an alphabet character, or -1 for any other character, '=' and
// whitespace included.
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  // Four characters per started group of three bytes: n = 4 gives (4 + 2) / 3 * 4 = 8.
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte fills the first character and the top 2 bits of the second, so two '='
  // follow: 'M' (0x4D) gives "TQ==".
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    // Two leftover bytes spread 16 bits over three characters, followed by one '='.
    std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  // Only whole groups are accepted, so unpadded text such as "TQ" is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // '=' counts as padding only in the third or fourth place of the final group; anywhere else
      // it reaches valueOf and fails.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = valueOf(c);
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t w = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                      (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    // Canonical form only: the bits the padding hides must be zero.
    if ((pad == 1 && (w & 0xFF) != 0) || (pad == 2 && (w & 0xFFFF) != 0)) return std::nullopt;
    // pad 0 yields three bytes, pad 1 two, pad 2 one: "TQ==" gives w = 0x4D0000 and the single
    // byte 0x4D.
    out.push_back(std::uint8_t(w >> 16));
    if (pad < 2) out.push_back(std::uint8_t(w >> 8));
    if (pad < 1) out.push_back(std::uint8_t(w));
  }
  return out;
}

}  // namespace corvane::eth::http
