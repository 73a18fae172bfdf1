/*
 * Turns the escaped text of a script payload into raw bytes in one left-to-right pass: hexValue
 * decodes the digits of \xHH, and unescapePayload applies the escape table given in its header.
 */
#include "engine/script/payload_escapes.h"

#include <cstddef>

namespace corvane::script {

namespace {

// Reads one hex digit of either case; any other character reads 0, so \x4G gives 16*4 + 0 = 0x40.
unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

}  // namespace

std::string unescapePayload(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= n) break;  // a lone backslash at the end
    const char e = text[++i];
    switch (e) {
      case '"': out += '\x22'; break;
      case '\\': out += '\x5C'; break;
      case 'b': out += '\x08'; break;
      case 'n': out += '\x0A'; break;
      case 'r': out += '\x0D'; break;
      case 't': out += '\x09'; break;
      case 'x':
        if (i + 2 >= n) return out;  // cut short: what came before is sent
        out += static_cast<char>(16 * hexValue(text[i + 1]) + hexValue(text[i + 2]));
        i += 2;
        break;
      default:
        // The subtraction happens in unsigned char, so it wraps: \z gives 0x7A - 0x61 = 0x19, and
        // \A gives 0x41 - 0x61, which wraps to 0xE0.
        out += static_cast<char>(static_cast<unsigned char>(static_cast<unsigned char>(e) - 0x61u));
        break;
    }
  }
  return out;
}

}  // namespace corvane::script
