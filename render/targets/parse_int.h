#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::th {

// Reads an integer the way the C library's conversion does (leading blanks
// and a sign allowed, stops at the first non-digit, no digits give 0), but
// refuses a value outside the 32-bit range instead of overflowing: false,
// out set to 0.
bool parseCInt(std::string_view text, std::int32_t& out);

}  // namespace corvane::th
