#pragma once

// Our own UTF codec (never the locale). Decoding follows the Unicode
// "maximal subpart" rule: each ill-formed piece of input becomes one U+FFFD,
// so overlong forms, encoded surrogates, code points above U+10FFFF and lone
// surrogates never pass through.

#include <cstdint>
#include <string>
#include <string_view>

namespace nkx::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends the UTF-8 form of one code point (invalid ones as U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Decodes the code point at bytes[i] and advances i past it (past the
// maximal ill-formed subpart, giving U+FFFD, when the input is bad).
char32_t decodeUtf8(std::string_view bytes, std::size_t& i);

std::u32string utf8ToUtf32(std::string_view bytes);
std::string utf32ToUtf8(std::u32string_view text);

std::u16string utf8ToUtf16(std::string_view bytes);
std::string utf16ToUtf8(std::u16string_view text);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

} // namespace nkx::utf
