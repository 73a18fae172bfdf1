#pragma once

// Base64 with the standard alphabet (RFC 4648), '=' filling the last group.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::eth::http {

std::string base64Encode(const void* data, std::size_t n);

// The decoded bytes, or nothing when the text is not canonical padded Base64.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace corvane::eth::http
