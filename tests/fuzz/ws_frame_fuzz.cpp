// WebSocket frame reading over arbitrary bytes: frames until the input ends,
// every payload of the announced length and never above the limit.
// fuzz-sources: network/http/frame_codec.cpp network/http/byte_reader.cpp
// fuzz-options: -max_len=70000
#include "network/http/byte_reader.h"
#include "network/http/frame_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace corvane::eth::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint64_t kLimit = 65536;
    MemorySource src(data, size, 5);
    ByteReader in(src);
    e_frame frame;
    for (int i = 0; i < 100000; ++i) {
        const ws::FrameStatus s = ws::readFrame(in, frame, kLimit);
        if (s != ws::FrameStatus::Ok)
            break;
        if (frame.payload.size() != frame.length || frame.length > kLimit || !frame.masked)
            std::abort();
    }
    const ws::FrameHeader h = ws::frameHeader(ws::kText, size);
    if (h.size != 2 && h.size != 4 && h.size != 10)
        std::abort();
    return 0;
}
