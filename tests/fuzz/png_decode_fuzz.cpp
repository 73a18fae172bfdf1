// The PNG decoder over arbitrary bytes: an error code with no pixels, or a
// whole RGBA image; never a read or write outside its buffers.
// fuzz-sources: media/mm/png/*.cpp
// fuzz-options: -max_len=65536
#include "media/mm/png/png_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Sides up to the cap decode, but a 16384 x 16384 picture per input
    // would starve the search: such headers are left to the unit tests.
    if (size >= 24) {
        const uint64_t w = uint64_t{data[16]} << 24 | uint64_t{data[17]} << 16 | uint64_t{data[18]} << 8 | data[19];
        const uint64_t h = uint64_t{data[20]} << 24 | uint64_t{data[21]} << 16 | uint64_t{data[22]} << 8 | data[23];
        if (w <= nkx::mm::png::kMaxDimension && h <= nkx::mm::png::kMaxDimension && w * h > (uint64_t{1} << 22))
            return 0;
    }
    nkx::mm::png::e_info info;
    std::vector<uint8_t> out(3, 1);
    nkx::mm::png::decodePngToRgba(info, out, data, size);
    if (info.error == 0 && out.size() != size_t{info.width} * info.height * 4)
        std::abort();
    if (info.error != 0 && !out.empty())
        std::abort();
    return 0;
}
