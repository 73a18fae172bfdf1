/*
 * Parses an optionally signed decimal int32 after leading whitespace, stopping at the first
 * non-digit. No digits gives true and 0; out of range gives false with out left at 0.
 */
#include "render/targets/parse_int.h"

namespace corvane::th {

bool parseCInt(std::string_view text, std::int32_t& out) {
  out = 0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The bound INT32_MAX + 1 lets "-2147483648" through and stops long digit runs before the
    // int64 overflows.
    if (value > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace corvane::th
