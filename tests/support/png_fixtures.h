#pragma once

// PNG fixtures: images written by libpng (the reference writer) and read
// back by libpng with the transforms that give 8-bit RGBA, the reference
// for our decoder; and hand-made files and DEFLATE streams for the cases
// no writer makes.
//
//   test::PngImage image = test::noisyPng(37, 19, 2, 16, 7);
//   image.key = {{image.sample(0, 0, 0), image.sample(0, 0, 1), image.sample(0, 0, 2)}};
//   const auto file = test::writePngWithLibpng(image);
//   std::vector<std::uint8_t> want;
//   ASSERT_TRUE(test::decodePngWithLibpng(file, want)) << test::pngError();
//
// libpng is used here, in tests and benchmarks only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

// libpng's filter choices (PNG_FILTER_*), for PngImage::filters.
enum PngFilters : int {
  kPngFilterNone = 0x08,
  kPngFilterSub = 0x10,
  kPngFilterUp = 0x20,
  kPngFilterAvg = 0x40,
  kPngFilterPaeth = 0x80,
  kPngFilterAll = 0xF8,
};

// What libpng is asked to write.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorType = 6;
  int bitDepth = 8;
  bool interlaced = false;
  int filters = kPngFilterAll;
  int level = 6;     // zlib level 0-9
  int strategy = 0;  // zlib strategy (0 default, 1 filtered, 2 Huffman only, 3 RLE)
  // Scanlines as PNG stores them: packed samples, 16-bit ones big-endian.
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<std::array<std::uint8_t, 3>> palette;  // colour type 3
  std::vector<std::uint8_t> paletteAlpha;            // tRNS of a palette image
  std::optional<std::array<std::uint16_t, 3>> key;   // tRNS of grey ([0]) or RGB
  std::vector<std::pair<std::string, std::string>> texts;  // tEXt chunks

  // Sample c of pixel (x, y) as stored.
  std::uint16_t sample(std::uint32_t x, std::uint32_t y, unsigned c) const;
  unsigned channels() const;
};

// Smooth gradients with noise (so that zlib finds matches and literals),
// every sample of the depth possible; a palette image gets a palette of
// `colours` entries (default: as many as the depth allows) and indices
// below it.
PngImage noisyPng(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth,
                  std::uint32_t seed, unsigned colours = 0);

// The file libpng writes; empty on failure (pngError()).
std::vector<std::uint8_t> writePngWithLibpng(const PngImage& image);

// libpng's decode of a file as 8-bit RGBA (expand, gray_to_rgb,
// tRNS_to_alpha, strip_16, filler 0xFF after, interlace handling). False on
// failure (pngError()).
bool decodePngWithLibpng(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& rgba,
                         std::uint32_t* width = nullptr, std::uint32_t* height = nullptr);

// Why the last libpng call on this thread failed.
std::string pngError();

// ---- hand-made files ----

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// The signature and the chunks, each with its length and CRC.
std::vector<std::uint8_t> pngFile(const std::vector<PngChunk>& chunks);
// IHDR data.
std::vector<std::uint8_t> ihdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                                   std::uint8_t colorType, std::uint8_t compression = 0,
                                   std::uint8_t filter = 0, std::uint8_t interlace = 0);
// A file of IHDR, one IDAT with the zlib stream and IEND.
std::vector<std::uint8_t> pngWithStream(const std::vector<std::uint8_t>& ihdr,
                                        const std::vector<std::uint8_t>& zlib);
// A zlib stream of stored blocks holding data (header 78 01, Adler-32).
std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& data);

// Writes DEFLATE bits least significant first, Huffman codes most
// significant first, and the fixed-code symbols.
class DeflateBits {
 public:
  DeflateBits& bits(std::uint32_t value, unsigned count);
  DeflateBits& code(std::uint32_t code, unsigned length);  // a Huffman code
  DeflateBits& fixedLiteral(unsigned symbol);               // 0-287
  DeflateBits& fixedDistance(unsigned symbol);              // 0-31
  // A length (3-258) and distance (1-32768) with the fixed codes.
  DeflateBits& fixedMatch(unsigned length, unsigned distance);
  // The bytes so far (the last one padded with zero bits), behind the zlib
  // header 78 01 when zlib is set.
  std::vector<std::uint8_t> bytes(bool zlib = true) const;

 private:
  std::vector<std::uint8_t> out_;
  unsigned used_ = 0;  // bits of the last byte in use
};

}  // namespace corvane::test
