#pragma once
// WebSocket (RFC 6455) frames: reading one client frame from a byte stream
// and building the header of a server frame. Kept apart from the connection
// so the fuzzer drives the reader over memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/http/byte_reader.h"

namespace corvane::eth::http {

struct e_frame {
    uint8_t fin = 0;
    uint8_t opcode = 0;
    uint8_t masked = 0;
    std::array<uint8_t, 4> mask{};
    uint32_t length = 0;
    std::vector<uint8_t> payload; // unmasked
};

namespace ws {

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Close codes sent when a frame is refused.
inline constexpr uint16_t kProtocolError = 1002;
inline constexpr uint16_t kTooBig = 1009;

enum class FrameStatus {
    Ok,
    Ended,         // the stream closed or failed
    ProtocolError, // unmasked, reserved bits or opcode, bad control frame
    TooBig,        // payload above the limit
};

// Reads one whole frame into frame (reset first). Client frames must be
// masked and use no reserved bit; control frames are final and at most 125
// bytes; a payload above maxPayload is refused before anything is allocated.
FrameStatus readFrame(ByteReader& in, e_frame& frame, uint64_t maxPayload);

// First byte (FIN and opcode) and length bytes of an unmasked server frame.
struct FrameHeader {
    std::array<uint8_t, 10> bytes{};
    size_t size = 0;
};
FrameHeader frameHeader(uint8_t opcode, uint64_t length);

} // namespace ws
} // namespace corvane::eth::http
