// PNG decode speed: decodePngToRgba on a 4096 × 4096 RGBA picture against
// libpng's own decode of the same bytes to RGBA8 (both in this process,
// from memory, runs taken in turns), in megapixels per second, with the
// ratio. The two decodes are checked to be equal first.
//
//   png_decode_bench [runs] [zlib level]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "media/mm/png/png_decode.h"
#include "support/png_fixtures.h"

namespace {

constexpr std::uint32_t kSide = 4096;

// Gradients, soft shapes and some noise, with an alpha ramp: what zlib and
// the filters see in a rendered still, not a flat test card.
corvane::test::PngImage picture(int level) {
  corvane::test::PngImage image;
  image.width = image.height = kSide;
  image.colorType = 6;
  image.bitDepth = 8;
  image.level = level;
  std::mt19937 rng(4096);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    std::vector<std::uint8_t> row(std::size_t{kSide} * 4);
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::uint32_t noise = rng();
      std::uint8_t* p = &row[std::size_t{x} * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / kSide + (noise & 3));
      p[1] = static_cast<std::uint8_t>(y * 255 / kSide + ((noise >> 2) & 3));
      p[2] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) * 96 + ((x ^ y) & 31) + ((noise >> 4) & 7));
      p[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (x + y) / 16));
    }
    image.rows.push_back(std::move(row));
  }
  return image;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int level = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, 9) : 6;
  const std::vector<std::uint8_t> file = corvane::test::writePngWithLibpng(picture(level));
  if (file.empty()) {
    std::fprintf(stderr, "libpng could not write the picture: %s\n", corvane::test::pngError().c_str());
    return 1;
  }
  std::printf("picture %ux%u RGBA, zlib level %d, %zu bytes, %d runs each\n", kSide, kSide, level, file.size(), runs);

  nkx::mm::png::e_info info;
  std::vector<std::uint8_t> ours;
  std::vector<std::uint8_t> theirs;
  nkx::mm::png::decodePngToRgba(info, ours, file.data(), file.size());
  if (info.error != 0 || !corvane::test::decodePngWithLibpng(file, theirs) || ours != theirs) {
    std::fprintf(stderr, "the decodes differ (error %d, libpng: %s)\n", info.error, corvane::test::pngError().c_str());
    return 1;
  }

  double oursTime = 0.0;
  double theirsTime = 0.0;
  double oursBest = 1e9;
  double theirsBest = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    nkx::mm::png::decodePngToRgba(info, ours, file.data(), file.size());
    const double a = seconds(start);
    start = std::chrono::steady_clock::now();
    const bool ok = corvane::test::decodePngWithLibpng(file, theirs);
    const double b = seconds(start);
    if (info.error != 0 || !ok) {
      std::fprintf(stderr, "a decode failed\n");
      return 1;
    }
    oursTime += a;
    theirsTime += b;
    oursBest = std::min(oursBest, a);
    theirsBest = std::min(theirsBest, b);
  }
  const double megapixels = double(kSide) * kSide / 1e6;
  std::printf("%-18s %12s %12s %10s\n", "decoder", "ms/image", "best ms", "MP/s");
  std::printf("%-18s %12.1f %12.1f %10.1f\n", "decodePngToRgba", oursTime * 1000 / runs, oursBest * 1000,
              megapixels * runs / oursTime);
  std::printf("%-18s %12.1f %12.1f %10.1f\n", "libpng", theirsTime * 1000 / runs, theirsBest * 1000,
              megapixels * runs / theirsTime);
  std::printf("ratio (libpng time / ours): %.2f\n", theirsTime / oursTime);
  return 0;
}
