/*
 * Turns a pixel format code back into its four characters.
 */
#include "platform/mformats/mformats.h"

namespace corvane::platform::mformats {

std::string fourCCText(std::uint32_t fcc) {
  std::string out;
  if (fcc == eMFCC_Default) return out;
  // Low byte first: eMFCC_YUY2 gives "YUY2".
  for (int i = 0; i < 4; ++i) out += static_cast<char>((fcc >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace corvane::platform::mformats
