#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nkx::gl {

// A JPEG decoded into the caller's byte vector. Rows are width × components
// bytes; width is the image width rounded up to a multiple of 4 so every
// row starts 4-byte aligned, and the extra pixels at the right stay zero.
struct JpegImage {
  int width = 0;
  int height = 0;
  int components = 0;               // 1 grey, 3 RGB, 4 four-channel
  int imageWidth = 0;               // the picture's own width (width without the padding)
  const std::uint8_t* pixels = nullptr;  // into the vector; null on failure
};

// What the pixels come as: as the file stores them (1, 3 or 4 components),
// or always RGB: grey pictures are expanded, CMYK and YCCK ones converted
// (Adobe files store their inks inverted, as Photoshop writes them); other
// colour spaces fail.
enum class JpegColor { kAsStored, kRgb };

// Largest width or height accepted (checked before any pixel memory is
// allocated); also the usual GL_MAX_TEXTURE_SIZE of the cards we drive.
inline constexpr int kJpegMaxDimension = 16384;

// Decodes with libjpeg. Corrupt input or an image larger than maxDimension
// gives null pixels and no log line. No GL call, no state between calls.
JpegImage decodeJpegFromMemory(std::vector<std::uint8_t>& pixels, const std::uint8_t* data,
                               std::size_t size, int maxDimension = kJpegMaxDimension,
                               JpegColor color = JpegColor::kAsStored);

}  // namespace nkx::gl
