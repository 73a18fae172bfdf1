/*
 * Implements the read cursors. word assembles four big-endian bytes after checking room and
 * alignment from origin, and int32, float32 and string all advance the same position. ArgReader
 * pairs a tag list with such a cursor, taking one tag per read and picking or converting the value
 * by it.
 */
#include "network/osc/osc_reader.h"

#include "network/osc/osc_error.h"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace OSCPP::Server {

uint32_t Reader::word()
{
    if (remaining() < 4)
        throw UnderrunError();
    if (static_cast<size_t>(pos_ - origin_) % 4 != 0)
        throw std::runtime_error("Unaligned pointer");
    const auto b = [this](int i) { return static_cast<uint32_t>(std::to_integer<uint8_t>(pos_[i])); };
    const uint32_t v = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    pos_ += 4;
    return v;
}

int32_t Reader::int32()
{
    return static_cast<int32_t>(word());
}

float Reader::float32()
{
    return std::bit_cast<float>(word());
}

std::string_view Reader::string()
{
    // Only the last byte of each word can end a padded OSC string.
    size_t words = 0;
    for (;;) {
        // Index of the last byte of word `words`; a string whose NUL never lands there before the
        // end throws UnderrunError.
        const size_t last = words * 4 + 3;
        if (last >= remaining())
            throw UnderrunError();
        if (pos_[last] == std::byte{0})
            break;
        ++words;
    }
    // "/ab" and a NUL stops at words 0, giving span 4 and len 3; "/abc" and four NULs stops at
    // words 1, giving span 8 and len 4.
    const size_t span = (words + 1) * 4;
    const char* text = reinterpret_cast<const char*>(pos_);
    size_t len = 0;
    // len stops at the first NUL, which may come before the word's last byte; the position still
    // moves past the whole span.
    while (len < span && text[len] != '\0')
        ++len;
    pos_ += span;
    return {text, len};
}

char ArgReader::nextTag()
{
    if (tags_.empty())
        throw UnderrunError();
    const char tag = tags_.front();
    // The tag is consumed even if the conversion below then throws.
    tags_.remove_prefix(1);
    return tag;
}

int32_t ArgReader::int32()
{
    switch (nextTag()) {
    case 'i':
        return args_.int32();
    case 'f': {
        const float f = args_.float32();
        if (std::isnan(f))
            return 0;
        // 2^31 is exact in float; every float below it truncates into range.
        if (f >= 2147483648.0f)
            return std::numeric_limits<int32_t>::max();
        if (f <= -2147483648.0f)
            return std::numeric_limits<int32_t>::min();
        // Truncates toward zero: 3.7 gives 3 and -3.7 gives -3.
        return static_cast<int32_t>(f);
    }
    default:
        throw ParseError("Cannot convert argument to int");
    }
}

float ArgReader::float32()
{
    switch (nextTag()) {
    case 'f':
        return args_.float32();
    case 'i':
        // Integers beyond 2^24 may round; 16777217 becomes 16777216.
        return static_cast<float>(args_.int32());
    default:
        throw ParseError("Cannot convert argument to float");
    }
}

} // namespace OSCPP::Server
