/*
 * Turns text into numbers the way the C library's atoi and atof read a leading number, and prints
 * JSON compactly for log lines. Both parsers skip the same leading blanks first.
 */
#include "project/json_walk.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <string>

namespace corvane::project {

namespace {
// Counts the leading blanks: space and the control characters tab through carriage return. The
// parsers start reading at the first other character.
std::size_t skipBlanks(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  return i;
}
}  // namespace

std::string compactText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int atoiText(const std::string& text) {
  std::size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // The loop stops as soon as the value passes INT_MAX + 1, so a long digit run cannot overflow
    // int64. "-2147483648" still negates exactly to INT_MIN, and "99999999999" clamps to INT_MAX.
    if (v > static_cast<std::int64_t>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double atofText(const std::string& text) {
  std::size_t i = skipBlanks(text);
  // A leading '+' is skipped here because from_chars accepts only '-'. Any from_chars error gives
  // 0.
  if (i < text.size() && text[i] == '+') ++i;
  double v = 0.0;
  const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  return r.ec == std::errc() ? v : 0.0;
}

}  // namespace corvane::project
