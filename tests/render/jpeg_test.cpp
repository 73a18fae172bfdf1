#include "render/gl/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include <jpeglib.h>

namespace {

using nkx::gl::decodeJpegFromMemory;

// Encodes a picture with libjpeg: every pixel (200, 100, 50), or grey 120.
std::vector<std::uint8_t> encode(int width, int height, bool grey) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * cinfo.input_components);
  for (int x = 0; x < width; ++x) {
    if (grey) {
      row[static_cast<std::size_t>(x)] = 120;
    } else {
      row[static_cast<std::size_t>(x) * 3 + 0] = 200;
      row[static_cast<std::size_t>(x) * 3 + 1] = 100;
      row[static_cast<std::size_t>(x) * 3 + 2] = 50;
    }
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// Overwrites the frame size in the SOF0 marker.
void patchSize(std::vector<std::uint8_t>& jpeg, int width, int height) {
  for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
      return;
    }
  }
  FAIL() << "no SOF0 marker";
}

TEST(Jpeg, DecodesIntoFourAlignedRows) {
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
    const auto image = decodeJpegFromMemory(pixels, jpeg.data(), jpeg.size());
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.pixels, pixels.data());
    EXPECT_EQ(image.width, c.paddedWidth);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.components, c.components);
    const std::size_t stride = static_cast<std::size_t>(c.paddedWidth) * c.components;
    ASSERT_EQ(pixels.size(), stride * c.height);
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

TEST(Jpeg, BadInputGivesNull) {
  const auto good = encode(64, 64, false);
  std::vector<std::uint8_t> garbage(4096);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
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
  EXPECT_NE(decodeJpegFromMemory(pixels, good.data(), good.size(), 64).pixels, nullptr);
}

TEST(Jpeg, TruncatedScanDecodesWithTheRestFilled) {
  const auto good = encode(256, 256, false);
  std::size_t scan = 0;
  for (std::size_t i = 0; i + 1 < good.size() && scan == 0; ++i) {
    if (good[i] == 0xFF && good[i + 1] == 0xDA) scan = i;
  }
  ASSERT_GT(scan, 0u);
  const std::size_t keep = scan + (good.size() - scan) / 2;  // half of the scan data
  const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(keep));
  std::vector<std::uint8_t> pixels;
  const auto image = decodeJpegFromMemory(pixels, cut.data(), cut.size());
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 256);
  EXPECT_NEAR(pixels[0], 200, 3);  // the part that was there
}

}  // namespace
