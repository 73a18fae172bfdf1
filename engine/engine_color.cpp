// The background colour text ("bkcolor" of the system configuration).

#include <algorithm>
#include <string>

#include "engine/engine.h"

namespace corvane {

namespace {

// 0-9 and A-F (after upper-casing); any other character counts 0.
int hexDigit(char c) {
  // Lower-case letters are shifted to upper case first, so 'b' reads 11 like 'B'; letters past 'f'
  // land past 'F' and count 0.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Two digits make one byte scaled to 0..1: channel(8, 0) is 128/255, about 0.502.
float channel(int high, int low) {
  return std::clamp(static_cast<float>(16 * high + low) / 255.0f, 0.0f, 1.0f);
}

}  // namespace

bool Engine::parseColor(const std::string& text, e_color& color) const {
  // Any other length, or a missing '#', answers false and leaves color as it was.
  if (text.size() < 4 || text[0] != '#') return false;
  // The short form repeats each digit: "#F80" gives r 1.0, g 136/255 and b 0.
  if (text.size() == 4) {
    const int r = hexDigit(text[1]), g = hexDigit(text[2]), b = hexDigit(text[3]);
    color.r = channel(r, r);
    color.g = channel(g, g);
    color.b = channel(b, b);
    return true;
  }
  if (text.size() == 7) {
    color.r = channel(hexDigit(text[1]), hexDigit(text[2]));
    color.g = channel(hexDigit(text[3]), hexDigit(text[4]));
    color.b = channel(hexDigit(text[5]), hexDigit(text[6]));
    return true;
  }
  return false;
}

}  // namespace corvane
