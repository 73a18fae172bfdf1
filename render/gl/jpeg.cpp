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

bool readRows(Decoder& d, std::uint8_t* out, std::size_t stride) {
  if (setjmp(d.err.jump) != 0) return false;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(d.cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

}  // namespace

JpegImage decodeJpegFromMemory(std::vector<std::uint8_t>& pixels, const std::uint8_t* data,
                               std::size_t size, int maxDimension) {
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
  if (ok) ok = startDecompress(d);

  std::size_t stride = 0;
  if (ok) {
    const std::size_t width = (static_cast<std::size_t>(d.cinfo.output_width) + 3) / 4 * 4;
    const std::size_t height = d.cinfo.output_height;
    const std::size_t comps = static_cast<std::size_t>(d.cinfo.output_components);
    stride = width * comps;
    ok = comps >= 1 && comps <= 4;
    if (ok) {
      try {
        pixels.assign(height * stride, 0);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
    if (ok) {
      image.width = static_cast<int>(width);
      image.height = static_cast<int>(height);
      image.components = static_cast<int>(comps);
    }
  }
  if (ok) ok = readRows(d, pixels.data(), stride);

  jpeg_destroy_decompress(&d.cinfo);
  if (!ok) return JpegImage{};
  image.pixels = pixels.data();
  return image;
}

}  // namespace nkx::gl
