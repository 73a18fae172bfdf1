#pragma once
// Read cursors over a received OSC datagram. Numbers are assembled byte by
// byte (big-endian), so any byte buffer can be read without alignment tricks;
// the OSC alignment rule is checked against the datagram's start instead.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace OSCPP::Server {

class Reader {
public:
    // A cursor over [begin, end); alignment is counted from origin (the
    // datagram's first byte), which must not lie after begin.
    Reader(const std::byte* origin, const std::byte* begin, const std::byte* end)
        : origin_(origin), pos_(begin), end_(end) {}
    Reader(const void* data, size_t size)
        : Reader(static_cast<const std::byte*>(data), static_cast<const std::byte*>(data),
                 static_cast<const std::byte*>(data) + size) {}

    int32_t int32();
    float float32();
    // The NUL-terminated text at the position; the position moves to the word
    // after the one whose last byte ends it.
    std::string_view string();

    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    bool atEnd() const { return pos_ == end_; }
    const std::byte* position() const { return pos_; }
    const std::byte* end() const { return end_; }
    const std::byte* origin() const { return origin_; }

private:
    uint32_t word();

    const std::byte* origin_;
    const std::byte* pos_;
    const std::byte* end_;
};

// The arguments of one message: the type tags after the ',' and the bytes
// that follow the type-tag string.
class ArgReader {
public:
    ArgReader(std::string_view tags, Reader args) : tags_(tags), args_(args) {}

    // 'i' as is, 'f' truncated toward zero (NaN gives 0, out of range
    // saturates); no tag left: UnderrunError; other tags: ParseError.
    int32_t int32();
    // 'f' as is, 'i' converted; no tag left: UnderrunError; other: ParseError.
    float float32();

    // Tags not yet read.
    std::string_view tags() const { return tags_; }
    size_t size() const { return tags_.size(); }
    bool atEnd() const { return tags_.empty(); }

private:
    char nextTag();

    std::string_view tags_;
    Reader args_;
};

} // namespace OSCPP::Server
