/*
 * Copies text for the log, writing each control byte (below 0x20, and 0x7F) as backslash, x and
 * two upper-case hex digits; other bytes pass unchanged.
 */
#include "foundation/nkx/log_text.h"

namespace nkx::log {

std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace nkx::log
