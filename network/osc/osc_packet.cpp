/*
 * Writes OSC datagrams into a caller's fixed buffer. Every write first asks need for room, and
 * overflow marks the packet failed so that each later write throws too. A top-level bundle or
 * message has no size prefix, while everything nested in a bundle gets a 4-byte size slot reserved
 * up front and filled on close. Open nested bundles chain their slots through the buffer itself:
 * each slot holds the enclosing slot's offset until closeBundle swaps in the size. openMessage
 * lays out the address and a zero-filled type-tag string, which int32 and float32 then fill one
 * tag at a time.
 */
#include "network/osc/osc_packet.h"

#include "network/osc/osc_error.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace OSCPP::Client {

namespace {
constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
}

// A null buffer gets capacity 0, so its first write overflows.
Packet::Packet(void* buffer, size_t capacity) : buf_(static_cast<std::byte*>(buffer)), cap_(buffer ? capacity : 0) {}

void Packet::overflow(size_t missing)
{
    failed_ = true;
    throw OverflowError(missing);
}

void Packet::need(size_t n)
{
    if (failed_)
        overflow(0);
    // pos_ never passes cap_ because every advance is checked here first; with cap_ 16 and pos_
    // 12, need(8) throws OverflowError(4).
    const size_t left = cap_ - pos_;
    if (left < n)
        overflow(n - left);
}

int32_t Packet::toInt32(size_t difference) const
{
    if (difference > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::logic_error("Pointer difference " + std::to_string(difference) +
                               " can't be represented by int32_t");
    return static_cast<int32_t>(difference);
}

void Packet::putWord(size_t at, uint32_t v)
{
    // Offsets count from the buffer start, so alignment is relative to the datagram.
    if (at % 4 != 0)
        throw std::runtime_error("Unaligned pointer");
    // Big-endian, the OSC byte order.
    buf_[at] = std::byte(v >> 24);
    buf_[at + 1] = std::byte(v >> 16);
    buf_[at + 2] = std::byte(v >> 8);
    buf_[at + 3] = std::byte(v);
}

uint32_t Packet::getWord(size_t at) const
{
    const auto b = [this, at](size_t i) { return static_cast<uint32_t>(std::to_integer<uint8_t>(buf_[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void Packet::putBytes(const void* src, size_t n)
{
    if (n)
        std::memcpy(buf_ + pos_, src, n);
    pos_ += n;
}

void Packet::putZeros(size_t n)
{
    if (n)
        std::memset(buf_ + pos_, 0, n);
    pos_ += n;
}

size_t Packet::reserveSize()
{
    need(4);
    const size_t slot = pos_;
    putWord(slot, 0);
    pos_ += 4;
    return slot;
}

Packet& Packet::openBundle(uint64_t timeTag)
{
    if (depth_ > 0) {
        // Until the bundle closes its size slot remembers the enclosing slot.
        const size_t slot = reserveSize();
        // With the top bundle at 0 and this one opened at 16, slot 16 holds 0 and bundleSlot_
        // becomes 16; the tag follows at 20 and the time tag at 28.
        putWord(slot, static_cast<uint32_t>(toInt32(bundleSlot_)));
        bundleSlot_ = slot;
    } else if (pos_ != 0) {
        // A top-level bundle must be the first thing in the packet.
        throw std::logic_error("Cannot open toplevel bundle in non-empty packet");
    }
    ++depth_;
    need(sizeof kBundleTag);
    putBytes(kBundleTag, sizeof kBundleTag);
    need(8);
    // The 64-bit time tag as two big-endian words, high word first.
    putWord(pos_, static_cast<uint32_t>(timeTag >> 32));
    putWord(pos_ + 4, static_cast<uint32_t>(timeTag));
    pos_ += 8;
    return *this;
}

Packet& Packet::closeBundle()
{
    if (failed_)
        overflow(0);
    if (depth_ == 0)
        throw std::logic_error("closeBundle() without matching openBundle()");
    // The top bundle (depth 1) has no size slot and only drops the depth.
    if (depth_ > 1) {
        const size_t slot = bundleSlot_;
        if (pos_ < slot + 4)
            throw std::logic_error("Calculated size is negative");
        // Continuing the example, closing the empty nested bundle at pos_ 36 writes 36 - 16 - 4 =
        // 16 into slot 16 and restores bundleSlot_ to 0.
        const int32_t size = toInt32(pos_ - slot - 4);
        const size_t enclosing = getWord(slot);
        putWord(slot, static_cast<uint32_t>(size));
        bundleSlot_ = enclosing;
    }
    --depth_;
    return *this;
}

Packet& Packet::openMessage(std::string_view address, size_t argumentCount)
{
    // Only messages inside a bundle carry a size.
    messageSized_ = depth_ > 0;
    if (messageSized_)
        messageSlot_ = reserveSize();

    // The address, its NUL and padding to the next multiple of 4.
    const size_t addressSize = (address.size() + 4) & ~size_t{3};
    // "/a" gives (2 + 4) & ~3 = 4 bytes, "/a" and two NULs; "/abc" gives 8, so at least one NUL
    // always follows the address.
    need(addressSize);
    putBytes(address.data(), address.size());
    putZeros(addressSize - address.size());

    // ',' then one tag per argument and a NUL, padded; zero-filled now and
    // filled in by int32()/float32().
    if (argumentCount > cap_)
        overflow(argumentCount - cap_);
    // Two arguments give (2 + 5) & ~3 = 4 bytes, ",ii" and a NUL; three give 8.
    const size_t tagSize = (argumentCount + 2 + 3) & ~size_t{3};
    need(tagSize);
    const size_t tagStart = pos_;
    putZeros(tagSize);
    buf_[tagStart] = std::byte{','};
    tagPos_ = tagStart + 1;
    // addTag stops one byte short of the string's end, so its last byte stays NUL.
    tagEnd_ = tagStart + tagSize - 1;
    return *this;
}

Packet& Packet::closeMessage()
{
    if (failed_)
        overflow(0);
    if (messageSized_) {
        if (pos_ < messageSlot_ + 4)
            throw std::logic_error("Calculated size is negative");
        // The size counts the bytes after the slot, not the slot itself.
        putWord(messageSlot_, static_cast<uint32_t>(toInt32(pos_ - messageSlot_ - 4)));
        messageSized_ = false;
    }
    // With both at 0, a tag written after closing fails in addTag with OverflowError(1).
    tagPos_ = tagEnd_ = 0;
    return *this;
}

void Packet::addTag(char tag)
{
    if (failed_)
        overflow(0);
    if (tagPos_ >= tagEnd_)
        overflow(1);
    // The tag is placed before the room for the argument's value is checked.
    buf_[tagPos_++] = std::byte(static_cast<unsigned char>(tag));
}

Packet& Packet::int32(int32_t value)
{
    addTag('i');
    need(4);
    putWord(pos_, static_cast<uint32_t>(value));
    pos_ += 4;
    return *this;
}

Packet& Packet::float32(float value)
{
    addTag('f');
    need(4);
    // bit_cast keeps the float's bits, which are then written big-endian like an int.
    putWord(pos_, std::bit_cast<uint32_t>(value));
    pos_ += 4;
    return *this;
}

} // namespace OSCPP::Client
