// A NotchLC video packet over arbitrary bytes: the 16-byte wrapper undone
// (LZF, LZ4 or stored) into a room of exactly the size it is given, so ASan
// sees any write past it. A packet either gives no frame data or frame data
// within the room whose word 9 is its length; the layout of any picture
// size it names stays inside 32-bit words.
// fuzz-sources: media/mm/notchlc/*.cpp
// fuzz-libs: lz4 lzf
// fuzz-options: -max_len=65536
#include "media/mm/notchlc/notchlc_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace nlc = nkx::mm::notchlc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first two bytes pick a room of 0 to 64 KiB, the rest is the packet.
    if (size < 2)
        return 0;
    const std::size_t room = (std::size_t{data[0]} << 8 | data[1]);
    std::vector<uint8_t> out(room);
    const std::size_t n = nlc::unwrapPacket(data + 2, size - 2, out.data(), out.size());
    if (n == 0)
        return 0;
    if (n > room || n < nlc::kHeaderSize || nlc::word(out.data(), 9) != n)
        std::abort();
    const std::uint32_t w = nlc::word(out.data(), 0);
    const std::uint32_t h = nlc::word(out.data(), 1);
    if (w > 0 && h > 0 && w <= 16384 && h <= 16384) {
        const nlc::e_layout layout = nlc::layoutFor(w, h, nlc::hasAlpha(out.data()));
        if (layout.numBlocksX == 0 || layout.numBlocksY == 0)
            std::abort();
        (void)nlc::sizeMatches(out.data(), n, static_cast<int>(w), static_cast<int>(h));
    }
    return 0;
}
