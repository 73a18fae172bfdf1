#pragma once
// OSC 1.0 packet writer over a caller's buffer. It never allocates; a write
// that does not fit throws OSCPP::OverflowError and leaves the packet unusable.
// Only int32 ('i') and float32 ('f') arguments are written.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace OSCPP::Client {

class Packet {
public:
    Packet(void* buffer, size_t capacity);
    virtual ~Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    Packet& openBundle(uint64_t timeTag);
    Packet& closeBundle();
    // argumentCount sizes the type-tag string (',' and the tags, NUL-padded).
    Packet& openMessage(std::string_view address, size_t argumentCount);
    Packet& closeMessage();
    Packet& int32(int32_t value);
    Packet& float32(float value);

    // Bytes written so far; the datagram is data()[0 .. size()).
    size_t size() const { return pos_; }
    const std::byte* data() const { return buf_; }

private:
    void need(size_t n);
    [[noreturn]] void overflow(size_t missing);
    int32_t toInt32(size_t difference) const;
    void putWord(size_t at, uint32_t v);
    uint32_t getWord(size_t at) const;
    void putBytes(const void* src, size_t n);
    void putZeros(size_t n);
    size_t reserveSize();
    void addTag(char tag);

    std::byte* buf_;
    size_t cap_;
    size_t pos_ = 0;
    int depth_ = 0;
    size_t bundleSlot_ = 0;  // 0: the innermost open bundle is the top one
    size_t messageSlot_ = 0;
    bool messageSized_ = false;
    size_t tagPos_ = 0;      // next tag goes here
    size_t tagEnd_ = 0;      // one past the last tag that fits (the NUL stays)
    bool failed_ = false;    // an overflow happened: every later write throws
};

} // namespace OSCPP::Client
