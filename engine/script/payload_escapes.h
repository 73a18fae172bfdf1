#pragma once

// The bytes of a TCP or UDP script payload. Every character stands for its
// own byte except a backslash, which combines with what follows it:
//   \"  0x22      \\  0x5C      \b  0x08      \n  0x0A      \r  0x0D
//   \t  0x09      \xHH  the byte HH (a character that is no hex digit counts 0)
//   \x with fewer than two characters after it ends the payload there
//   \c  any other character: (c - 'a') modulo 256, so \a is 0x00
//   a backslash at the very end gives nothing.

#include <string>

namespace corvane::script {

std::string unescapePayload(const std::string& text);

}  // namespace corvane::script
