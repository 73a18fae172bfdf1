/*
 * Turns command text and doubles into float and int32 values without overflow. Each function
 * clamps to the target range before converting, and readInt parses by hand instead of calling
 * strtol.
 */
#include "engine/control/control_numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace corvane::comm {

float readFloat(const std::string& text) {
  const double v = std::strtod(text.c_str(), nullptr);
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  // The clamp comes before the cast because converting a double outside the float range is
  // undefined; "1e40" gives infinity.
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

std::int32_t readInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t v = 0;
  // kLimit is 2147483648. Capping v there keeps the accumulator bounded, "-99999999999" returns
  // exactly int32 min, and "99999999999" ends as 2147483647.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > kLimit) v = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-v);
  return static_cast<std::int32_t>(v >= kLimit ? kLimit - 1 : v);
}

std::int32_t truncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace corvane::comm
