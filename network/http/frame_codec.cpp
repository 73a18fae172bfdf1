/*
 * Parses one masked client WebSocket frame from a ByteReader and builds the headers of unmasked
 * server frames. readFrame checks the two head bytes, reads the extended length and the mask,
 * applies the size limit, then reads and unmasks the payload. frameHeader writes a length in the
 * shortest of the three length forms.
 */
#include "network/http/frame_codec.h"

#include <algorithm>

namespace corvane::eth::http::ws {

namespace {

// Accepts 0-2 and 8-10; opcodes 3-7 and those above 10 are reserved.
bool known(uint8_t opcode)
{
    return opcode <= kBinary || (opcode >= kClose && opcode <= kPong);
}

} // namespace

FrameStatus readFrame(ByteReader& in, e_frame& frame, uint64_t maxPayload)
{
    frame.payload.clear();
    frame.fin = frame.opcode = frame.masked = 0;
    frame.mask = {};
    frame.length = 0;

    uint8_t head[2];
    if (!in.read(head, 2))
        return FrameStatus::Ended;
    frame.fin = head[0] >> 7;
    frame.opcode = head[0] & 0x0F;
    frame.masked = head[1] >> 7;
    // Bits 0x70 are the reserved bits, and none of them is accepted; an unmasked client frame is
    // refused too.
    if ((head[0] & 0x70) != 0 || !known(frame.opcode) || !frame.masked)
        return FrameStatus::ProtocolError;

    uint64_t length = head[1] & 0x7F;
    // 126 announces a 2-byte big-endian length and 127 an 8-byte one: 7E 01 00 gives 256.
    if (length >= 126) {
        uint8_t ext[8];
        const size_t n = length == 126 ? 2 : 8;
        if (!in.read(ext, n))
            return FrameStatus::Ended;
        length = 0;
        for (size_t i = 0; i < n; ++i)
            length = (length << 8) | ext[i];
        // The top bit of an 8-byte length must be zero.
        if (n == 8 && (length >> 63) != 0)
            return FrameStatus::ProtocolError;
    }
    const bool control = frame.opcode >= kClose;
    if (control && (!frame.fin || length > 125))
        return FrameStatus::ProtocolError;
    // The mask is read before the size check, so a refused frame has consumed its whole header.
    if (!in.read(frame.mask.data(), 4))
        return FrameStatus::Ended;
    // Refused before any allocation; the UINT32_MAX bound keeps the cast to frame.length exact.
    if (length > maxPayload || length > UINT32_MAX)
        return FrameStatus::TooBig;

    frame.length = static_cast<uint32_t>(length);
    if (length == 0)
        return FrameStatus::Ok;
    // The payload grows as it arrives: an announced length that never comes
    // costs one step, not the whole frame.
    constexpr size_t kStep = 64 * 1024;
    const size_t n = static_cast<size_t>(length);
    while (frame.payload.size() < n) {
        const size_t have = frame.payload.size();
        // Steps start at 64 KiB and then match the size already held: a 300 KiB payload is read as
        // 64, 64, 128 and 44 KiB.
        const size_t step = std::min(n - have, std::max(kStep, have));
        frame.payload.resize(have + step);
        if (!in.read(frame.payload.data() + have, step)) {
            frame.payload.clear();
            return FrameStatus::Ended;
        }
    }
    for (size_t j = 0; j < frame.payload.size(); ++j)
        frame.payload[j] ^= frame.mask[j & 3];
    return FrameStatus::Ok;
}

FrameHeader frameHeader(uint8_t opcode, uint64_t length)
{
    FrameHeader h;
    h.bytes[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    // FIN is always set and the mask bit clear. Lengths up to 125 fit in the second byte; 126 or
    // 127 there announce a 2- or 8-byte big-endian length, so 300 gives 7E 01 2C.
    if (length <= 125) {
        h.bytes[1] = static_cast<uint8_t>(length);
        h.size = 2;
    } else if (length <= 0xFFFF) {
        h.bytes[1] = 126;
        h.bytes[2] = static_cast<uint8_t>(length >> 8);
        h.bytes[3] = static_cast<uint8_t>(length);
        h.size = 4;
    } else {
        h.bytes[1] = 127;
        for (int i = 0; i < 8; ++i)
            h.bytes[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
        h.size = 10;
    }
    return h;
}

} // namespace corvane::eth::http::ws
