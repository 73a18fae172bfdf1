#pragma once

// NotchLC frames and movies written by the tests themselves (Debian's
// ffmpeg decodes NotchLC but cannot encode it).
//
//   test::NotchImage image = test::notchGradient(37, 21, true);
//   test::NotchFrame frame = test::encodeNotch(image);
//   auto packet = test::wrapNotch(frame.data, nkx::mm::notchlc::kLz4);
//   ASSERT_TRUE(test::writeNotchMovie(path, 37, 21, {packet, packet}));
//
// The encoder takes a picture as Y, U, V (and A) planes of values in [0, 1],
// quantises it with the chosen bit widths per luma block row, chroma
// sub-block patterns and alpha codes, and reports what a decoder must give
// back: luma at every pixel, the chroma at its control points (the pixels
// where no interpolation happens) and alpha at every pixel.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

struct NotchImage {
  int width = 0;
  int height = 0;
  std::vector<float> y, u, v;  // width * height, row by row
  std::vector<float> a;        // empty: no alpha
  // Bits per value of the four rows of a luma block (1 to 4), taken in
  // turn block after block.
  std::vector<std::array<int, 4>> lumaBits = {{4, 4, 4, 4}};
  // Sub-block patterns of the chroma blocks, taken in turn: 0 one 4 x 4 set
  // of control points over 16 x 16 pixels; bit q set: quarter q has one set
  // over its 8 x 8 pixels, clear: four sets of 4 x 4 over it.
  std::vector<std::uint32_t> chromaPatterns = {0};
  // Opaque alpha blocks written with code 3 instead of 1.
  bool opaqueCode3 = false;
};

struct NotchControlPoint {
  int x = 0, y = 0;  // pixel
  float u = 0, v = 0;
};

struct NotchFrame {
  std::vector<std::uint8_t> data;  // the frame data
  std::vector<float> luma;         // decoded luma, width * height
  std::vector<float> alpha;        // decoded alpha, width * height (1 without alpha)
  std::vector<NotchControlPoint> chroma;
};

NotchFrame encodeNotch(const NotchImage& image);

// A picture with smooth luma, chroma near grey (inside the RGB range after
// conversion) and, with alpha, blocks of every alpha code.
NotchImage notchGradient(int width, int height, bool alpha);

// The 16-byte wrapper and the payload compressed with compression (0 LZF,
// 1 LZ4, 2 none); other values are written as they are, uncompressed.
std::vector<std::uint8_t> wrapNotch(const std::vector<std::uint8_t>& frame,
                                    std::uint32_t compression);

// A QuickTime movie of one NotchLC ("nclc") video stream at fps, one
// packet a frame, written with libavformat; false (notchError()) on failure.
bool writeNotchMovie(const std::filesystem::path& path, int width, int height,
                     const std::vector<std::vector<std::uint8_t>>& packets, int fps = 25);
std::string notchError();

// The conversion of the format, rounded to 8 bits as the decoder does.
std::array<std::uint8_t, 3> notchToRgb8(float y, float u, float v);

}  // namespace corvane::test
