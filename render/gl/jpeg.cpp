#include "render/gl/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <limits>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace nkx::gl {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back into whichever step below armed the buffer. The functions
// that call setjmp hold only trivially destructible locals, so no C++
// object is skipped by the jump.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
};

extern "C" void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

extern "C" void jpegOutputMessage(j_common_ptr) {}

// jpeg_create_decompress can fail too (out of memory), so it runs with the
// jump armed like every other step.
bool createDecompress(Decoder& d) {
  if (setjmp(d.err.jump) != 0) return false;
  jpeg_create_decompress(&d.cinfo);
  return true;
}

bool readHeader(Decoder& d, const std::uint8_t* data, std::size_t size) {
  if (setjmp(d.err.jump) != 0) return false;
  if (data == nullptr || size == 0) {
    ERREXIT(&d.cinfo, JERR_INPUT_EMPTY);
  }
  if (size > std::numeric_limits<unsigned long>::max()) return false;
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

bool startDecompress(Decoder& d) {
  if (setjmp(d.err.jump) != 0) return false;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

// The rows into out, stride bytes apart. With cmyk set the decoder gives
// CMYK rows, read through `cmyk` (one row) and written as RGB.
bool readRows(Decoder& d, std::uint8_t* out, std::size_t stride, std::uint8_t* cmyk) {
  if (setjmp(d.err.jump) != 0) return false;
  // Adobe files keep their inks inverted: 255 is no ink.
  const bool inverted = d.cinfo.saw_Adobe_marker != 0;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    std::uint8_t* dst = out + static_cast<std::size_t>(d.cinfo.output_scanline) * stride;
    JSAMPROW row = cmyk != nullptr ? cmyk : dst;
    if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) return false;
    if (cmyk == nullptr) continue;
    for (JDIMENSION x = 0; x < d.cinfo.output_width; ++x, dst += 3) {
      const std::uint8_t* p = cmyk + 4 * static_cast<std::size_t>(x);
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = inverted ? p[c] : 255u - p[c];
        dst[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

// Chooses the output colour space for `color` (after the header is read);
// false for a picture that cannot be given as asked.
bool chooseColor(Decoder& d, JpegColor color, bool& cmyk) {
  cmyk = false;
  if (color == JpegColor::kAsStored) return true;
  switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      d.cinfo.out_color_space = JCS_RGB;
      return true;
    case JCS_CMYK:
    case JCS_YCCK:
      d.cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

JpegImage decodeJpegFromMemory(std::vector<std::uint8_t>& pixels, const std::uint8_t* data,
                               std::size_t size, int maxDimension, JpegColor color) {
  JpegImage image;
  Decoder d{};
  d.cinfo.err = jpeg_std_error(&d.err.pub);
  d.err.pub.error_exit = jpegErrorExit;
  d.err.pub.output_message = jpegOutputMessage;

  bool ok = createDecompress(d) && readHeader(d, data, size);
  // The header's size alone decides whether the image is worth allocating.
  if (ok) {
    const long long limit = maxDimension > 0 ? maxDimension : kJpegMaxDimension;
    ok = d.cinfo.image_width > 0 && d.cinfo.image_height > 0 &&
         static_cast<long long>(d.cinfo.image_width) <= limit &&
         static_cast<long long>(d.cinfo.image_height) <= limit;
  }
  bool cmyk = false;
  if (ok) ok = chooseColor(d, color, cmyk);
  if (ok) ok = startDecompress(d);

  std::size_t stride = 0;
  std::vector<std::uint8_t> cmykRow;
  if (ok) {
    const std::size_t width = (static_cast<std::size_t>(d.cinfo.output_width) + 3) / 4 * 4;
    const std::size_t height = d.cinfo.output_height;
    const std::size_t decoded = static_cast<std::size_t>(d.cinfo.output_components);
    const std::size_t comps = cmyk ? 3 : decoded;
    stride = width * comps;
    ok = decoded >= 1 && decoded <= 4 && (!cmyk || decoded == 4) &&
         (color != JpegColor::kRgb || cmyk || decoded == 3);
    if (ok) {
      try {
        pixels.assign(height * stride, 0);
        if (cmyk) cmykRow.resize(static_cast<std::size_t>(d.cinfo.output_width) * 4);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
    if (ok) {
      image.width = static_cast<int>(width);
      image.height = static_cast<int>(height);
      image.components = static_cast<int>(comps);
      image.imageWidth = static_cast<int>(d.cinfo.output_width);
    }
  }
  if (ok) ok = readRows(d, pixels.data(), stride, cmyk ? cmykRow.data() : nullptr);

  jpeg_destroy_decompress(&d.cinfo);
  if (!ok) return JpegImage{};
  image.pixels = pixels.data();
  return image;
}

}  // namespace nkx::gl
