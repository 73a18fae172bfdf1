/*
 * Encodes raw pixel rows into an in-memory JPEG with libjpeg. solidJpeg repeats one colour over
 * every pixel and hands the result to encodeJpeg, which takes its component count from the
 * colour's length.
 */
#include "support/jpeg_fixtures.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace corvane::test {

std::vector<std::uint8_t> encodeJpeg(int width, int height, int components,
                                     const std::vector<std::uint8_t>& pixels, int quality) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  // Non-positive sizes and buffers shorter than height full rows return an empty vector before
  // libjpeg is touched.
  if (width <= 0 || height <= 0 || pixels.size() < rowBytes * static_cast<std::size_t>(height)) return {};
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  // Any component count other than 1 or 4 is labelled RGB.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Row n starts at n*rowBytes. Rows are fed one per call until libjpeg's scanline counter
    // reaches the height.
    JSAMPROW r = const_cast<JSAMPROW>(pixels.data() + rowBytes * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated the output buffer. It is copied into the vector before being freed,
  // after the compressor is destroyed.
  std::free(out);
  return bytes;
}

std::vector<std::uint8_t> solidJpeg(int width, int height, const std::vector<std::uint8_t>& colour,
                                    int quality) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
  return encodeJpeg(width, height, static_cast<int>(colour.size()), pixels, quality);
}

}  // namespace corvane::test
