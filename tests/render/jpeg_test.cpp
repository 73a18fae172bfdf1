/*
 * Checks that decodeJpegFromMemory decodes solid-colour JPEGs from the test fixtures into a vector
 * the caller owns. Each test checks the returned image record: pixels point into that vector,
 * width is padded up to a multiple of four, and imageWidth keeps the true width. Other tests check
 * the colour values, the black padding, conversion to RGB on request, and refusal of bad input
 * before any pixel memory is reserved. patchSize rewrites the SOF0 frame size in place, which
 * gives impossible sizes without encoding a new picture.
 */
#include "render/gl/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "support/jpeg_fixtures.h"

namespace {

using nkx::gl::decodeJpegFromMemory;

// A picture whose every pixel is (200, 100, 50), or grey 120.
std::vector<std::uint8_t> encode(int width, int height, bool grey) {
  return grey ? corvane::test::solidJpeg(width, height, {120}) : corvane::test::solidJpeg(width, height, {200, 100, 50});
}

// Overwrites the frame size in the SOF0 marker.
void patchSize(std::vector<std::uint8_t>& jpeg, int width, int height) {
  // The bound keeps i + 8, the last byte written, inside the buffer.
  for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // SOF0 layout after FF C0: two length bytes, one precision byte, then height and width as
      // big-endian 16-bit values at offsets 5 to 8.
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
      return;
    }
  }
  // FAIL() fails the current test and returns from this function, so a missing marker leaves the
  // bytes unchanged.
  FAIL() << "no SOF0 marker";
}

TEST(Jpeg, DecodesIntoFourAlignedRows) {
  // paddedWidth is the expected image.width after rounding up to four pixels; components is 3 for
  // colour and 1 for grey.
  const struct {
    const char* name;
    int width, height;
    bool grey;
    int paddedWidth, components;
  } cases[] = {
      {"rgb_1001x600", 1001, 600, false, 1004, 3},
      {"rgb_already_aligned", 64, 8, false, 64, 3},
      {"grey_33x17", 33, 17, true, 36, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto jpeg = encode(c.width, c.height, c.grey);
    std::vector<std::uint8_t> pixels;
    // The decoder fills the caller's vector, and the returned record only points into it.
    const auto image = decodeJpegFromMemory(pixels, jpeg.data(), jpeg.size());
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.pixels, pixels.data());
    // 1001 rounds up to 1004, 33 to 36, and 64 is already aligned.
    EXPECT_EQ(image.width, c.paddedWidth);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.components, c.components);
    EXPECT_EQ(image.imageWidth, c.width);
    const std::size_t stride = static_cast<std::size_t>(c.paddedWidth) * c.components;
    ASSERT_EQ(pixels.size(), stride * c.height);
    // Rows are sampled every 37: y = 0, 37, …, 592 for 600 rows, and only row 0 for 17 or 8 rows.
    for (int y = 0; y < c.height; y += 37) {
      const std::uint8_t* row = &pixels[stride * y];
      // A decoded pixel is close to the encoded colour ...
      EXPECT_NEAR(row[0], c.grey ? 120 : 200, 3);
      if (!c.grey) {
        EXPECT_NEAR(row[2], 50, 3);
      }
      // ... and the padding pixels are black.
      for (std::size_t b = static_cast<std::size_t>(c.width) * c.components; b < stride; ++b) {
        ASSERT_EQ(row[b], 0) << "row " << y << " byte " << b;
      }
    }
  }
}

TEST(Jpeg, AskedAsRgbEveryPictureComesAsRgb) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> jpeg;
    int storedComponents;
    int r, g, b;
  } cases[] = {
      {"grey", encode(33, 17, true), 1, 120, 120, 120},
      {"rgb", encode(33, 17, false), 3, 200, 100, 50},
      // Stored (255, 128, 0, 200): no cyan, half magenta, full yellow, some black.
      {"cmyk", corvane::test::solidJpeg(33, 17, {255, 128, 0, 200}, 98), 4, 200, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels;
    const auto stored = decodeJpegFromMemory(pixels, c.jpeg.data(), c.jpeg.size());
    ASSERT_NE(stored.pixels, nullptr);
    EXPECT_EQ(stored.components, c.storedComponents);

    // The same vector is reused, and the second decode asks for RGB whatever the stored component
    // count is.
    const auto rgb = decodeJpegFromMemory(pixels, c.jpeg.data(), c.jpeg.size(), nkx::gl::kJpegMaxDimension,
                                          nkx::gl::JpegColor::kRgb);
    ASSERT_NE(rgb.pixels, nullptr);
    EXPECT_EQ(rgb.components, 3);
    EXPECT_EQ(rgb.width, 36);
    EXPECT_EQ(rgb.imageWidth, 33);
    // 36 padded pixels × 3 bytes × 17 rows = 1836 bytes.
    ASSERT_EQ(pixels.size(), 36u * 3 * 17);
    for (int y = 0; y < 17; y += 8) {
      for (int x = 0; x < 33; x += 16) {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * 36 + x) * 3];
        EXPECT_NEAR(p[0], c.r, 4) << x << "," << y;
        EXPECT_NEAR(p[1], c.g, 4) << x << "," << y;
        EXPECT_NEAR(p[2], c.b, 4) << x << "," << y;
      }
      // Pixel 35 is the last of the three padding pixels after the 33 real ones.
      EXPECT_EQ(pixels[(static_cast<std::size_t>(y) * 36 + 35) * 3], 0) << "padding";
    }
  }
}

TEST(Jpeg, BadInputGivesNull) {
  const auto good = encode(64, 64, false);
  std::vector<std::uint8_t> garbage(4096);
  // A fixed, repeatable byte pattern that is not a JPEG stream.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // Twenty bytes stop the stream before the frame header is complete.
  std::vector<std::uint8_t> headerOnly(good.begin(), good.begin() + 20);
  std::vector<std::uint8_t> huge = good;
  patchSize(huge, 65000, 65000);
  std::vector<std::uint8_t> zeroWidth = good;
  patchSize(zeroWidth, 0, 64);

  const struct {
    const char* name;
    const std::vector<std::uint8_t>* bytes;
  } cases[] = {
      {"garbage", &garbage},        {"cut_inside_the_header", &headerOnly},
      {"huge_header", &huge},       {"zero_width", &zeroWidth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels;
    const auto image = decodeJpegFromMemory(pixels, c.bytes->data(), c.bytes->size());
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(pixels.capacity(), 0u);  // refused before any pixel memory
  }

  std::vector<std::uint8_t> pixels;
  EXPECT_EQ(decodeJpegFromMemory(pixels, nullptr, 0).pixels, nullptr);
  EXPECT_EQ(decodeJpegFromMemory(pixels, good.data(), 0).pixels, nullptr);
  // A caller's limit (GL_MAX_TEXTURE_SIZE) is honoured too.
  EXPECT_EQ(decodeJpegFromMemory(pixels, good.data(), good.size(), 32).pixels, nullptr);
  // The limit is inclusive: a 64 × 64 picture passes a limit of 64 and fails one of 32.
  EXPECT_NE(decodeJpegFromMemory(pixels, good.data(), good.size(), 64).pixels, nullptr);
}

TEST(Jpeg, TruncatedScanDecodesWithTheRestFilled) {
  const auto good = encode(256, 256, false);
  std::size_t scan = 0;
  for (std::size_t i = 0; i + 1 < good.size() && scan == 0; ++i) {
    // 0xFFDA is the start-of-scan marker; everything after it is entropy-coded data.
    if (good[i] == 0xFF && good[i + 1] == 0xDA) scan = i;
  }
  ASSERT_GT(scan, 0u);
  // Keeps every header byte and the first half of the bytes from the scan marker onward.
  const std::size_t keep = scan + (good.size() - scan) / 2;  // half of the scan data
  const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(keep));
  std::vector<std::uint8_t> pixels;
  const auto image = decodeJpegFromMemory(pixels, cut.data(), cut.size());
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 256);
  // Pixel 0 comes from the kept half, so it must still show the encoded red.
  EXPECT_NEAR(pixels[0], 200, 3);  // the part that was there
}

}  // namespace
