/*
 * Builds PNG test inputs in two ways. One way goes through libpng: its write and read calls run
 * inside setjmp frames, and onPngError records the failure text in a per-thread string. The other
 * way builds files by hand: pngFile frames chunks with big-endian lengths and CRC-32s, zlibStored
 * wraps raw bytes in stored blocks, and DeflateBits packs DEFLATE bits one at a time. noisyPng
 * makes the rows that writePngWithLibpng encodes, and decodePngWithLibpng gives the RGBA
 * reference. Each libpng entry point clears g_error first, so pngError reports only the latest
 * call on that thread.
 */
#include "support/png_fixtures.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <random>

namespace corvane::test {
namespace {

// One per thread, so tests running libpng on several threads do not overwrite each other's failure
// text.
thread_local std::string g_error;

// Only records the message: libpng does not expect this handler to return, and it jumps back to
// the setjmp in writeImage or readImage.
extern "C" void onPngError(png_structp, png_const_charp message) {
  g_error = message != nullptr ? message : "libpng error";
  // libpng's own longjmp (png_jmpbuf) takes it from here.
}
extern "C" void onPngWarning(png_structp, png_const_charp) {}

// Each chunk libpng emits is appended to the vector passed as the io pointer, so the whole file
// builds up in memory.
extern "C" void writeToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
extern "C" void flushNothing(png_structp) {}

struct Reader {
  const std::vector<std::uint8_t>* file;
  std::size_t pos;
};
// Subtracting from the size avoids the overflow pos + length could hit; pos never passes the size,
// because a short read calls png_error, which does not return.
extern "C" void readFromVector(png_structp png, png_bytep data, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->file->size() - r->pos < length) png_error(png, "read past the end of the file");
  std::memcpy(data, r->file->data() + r->pos, length);
  r->pos += length;
}

// The setjmp frames below hold only trivially destructible locals: libpng's
// longjmp skips no C++ object.
bool writeImage(png_structp png, png_infop info, const PngImage& image, png_color* palette,
                png_text* texts, png_bytep* rows, std::vector<std::uint8_t>* out) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, out, writeToVector, flushNothing);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!image.palette.empty()) png_set_PLTE(png, info, palette, static_cast<int>(image.palette.size()));
  if (!image.paletteAlpha.empty() || image.key) {
    // The same key struct serves both kinds of image: libpng reads gray for a grey image and red,
    // green and blue for RGB, so key[0] goes into gray and red.
    png_color_16 key{};
    if (image.key) {
      key.gray = (*image.key)[0];
      key.red = (*image.key)[0];
      key.green = (*image.key)[1];
      key.blue = (*image.key)[2];
    }
    png_set_tRNS(png, info, image.paletteAlpha.empty() ? nullptr : image.paletteAlpha.data(),
                 static_cast<int>(image.paletteAlpha.size()), image.key ? &key : nullptr);
  }
  if (!image.texts.empty()) png_set_text(png, info, texts, static_cast<int>(image.texts.size()));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, image.filters);
  png_set_compression_level(png, image.level);
  png_set_compression_strategy(png, image.strategy);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// The transforms must be set before png_read_update_info, which recomputes the row size; the check
// after it rejects any file the transforms cannot bring to 4 bytes a pixel.
bool readImage(png_structp png, png_infop info, Reader* reader, std::vector<std::uint8_t>* rgba,
               std::vector<png_bytep>* rows, std::uint32_t* width, std::uint32_t* height) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, reader, readFromVector);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_tRNS_to_alpha(png);
  png_set_strip_16(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Makes png_read_image run every Adam7 pass, so interlaced files fill the same full-size rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{w} * 4) png_error(png, "rows are not RGBA8");
  rgba->assign(std::size_t{w} * h * 4, 0);
  rows->resize(h);
  // The row pointers point into rgba, which is sized first and not resized after this, so the
  // pointers stay valid while libpng writes through them.
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = rgba->data() + std::size_t{y} * w * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  // The sizes are stored only on success; after a failure the caller's values are left as they
  // were.
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return true;
}

// Bitwise reflected CRC-32: the mask 0u - (crc & 1) is all ones when the low bit is set and zero
// when it is not, so the polynomial is XORed in without a branch.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Most significant byte first, e.g. 13 becomes 00 00 00 0D, as PNG lengths, CRCs and IHDR sizes
// need.
void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

// Colour types 0 and 3 (grey and palette) fall to the default of one sample a pixel.
unsigned PngImage::channels() const {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// For depths below 8, samples are packed from the high bits down. For example, depth 2 with x 5
// and c 0 on a grey row gives bit 10, so the sample is byte 1 shifted right by 4 and masked with
// 3.
std::uint16_t PngImage::sample(std::uint32_t x, std::uint32_t y, unsigned c) const {
  const std::vector<std::uint8_t>& row = rows.at(y);
  const std::size_t i = std::size_t{x} * channels() + c;
  if (bitDepth == 16) return static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
  if (bitDepth == 8) return row[i];
  const std::size_t bit = i * bitDepth;
  return static_cast<std::uint16_t>((row[bit / 8] >> (8 - bitDepth - bit % 8)) & ((1u << bitDepth) - 1));
}

PngImage noisyPng(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth, std::uint32_t seed,
                  unsigned colours) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.colorType = colorType;
  image.bitDepth = bitDepth;
  std::mt19937 rng(seed);
  // A palette image then narrows the range to its colour count, so every index it draws is below
  // the palette size.
  std::uint32_t range = bitDepth == 16 ? 65536u : (1u << bitDepth);
  if (colorType == 3) {
    if (colours == 0 || colours > range) colours = range;
    range = colours;
    for (unsigned i = 0; i < colours; ++i) {
      // Palette draws come before the pixel draws, in braced order (red, green, blue), so the same
      // seed always gives the same palette and pixels.
      image.palette.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng())});
    }
  }
  const unsigned channels = image.channels();
  const std::size_t rowBytes = (std::size_t{width} * channels * bitDepth + 7) / 8;
  // The gradient rises along x*5 + y*3, and span is one more than its largest value. For a width
  // of 4 and a height of 2, span is 27, so before the channel offset v stays below range.
  const std::uint64_t span = std::uint64_t{width} * 5 + std::uint64_t{height} * 3 + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        // Each channel is offset by a quarter of span, so channels differ. The modulo below wraps
        // values the offset or noise pushes past range - 1, and about one sample in four gets
        // noise.
        std::uint64_t v = (std::uint64_t{x} * 5 + std::uint64_t{y} * 3 + c * span / 4) * (range - 1) / span;
        if (rng() % 4 == 0) v += rng() % range;
        v %= range;
        const std::size_t i = std::size_t{x} * channels + c;
        if (bitDepth == 16) {
          row[2 * i] = static_cast<std::uint8_t>(v >> 8);
          row[2 * i + 1] = static_cast<std::uint8_t>(v);
        } else if (bitDepth == 8) {
          row[i] = static_cast<std::uint8_t>(v);
        } else {
          const std::size_t bit = i * bitDepth;
          // Rows start zeroed, so OR places each sub-byte sample in its own bits, filling each
          // byte from its high bits first.
          row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bitDepth - bit % 8));
        }
      }
    }
    image.rows.push_back(std::move(row));
  }
  return image;
}

std::vector<std::uint8_t> writePngWithLibpng(const PngImage& image) {
  g_error.clear();
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  // A null png gives a null info, so one check covers both creations failing.
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    g_error = "cannot create libpng's writer";
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  std::vector<png_color> palette;
  for (const auto& c : image.palette) palette.push_back({c[0], c[1], c[2]});
  std::vector<png_text> texts;
  for (const auto& [keyword, text] : image.texts) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    // libpng's png_text holds non-const pointers; they point into image.texts, which outlives the
    // write.
    t.key = const_cast<char*>(keyword.c_str());
    t.text = const_cast<char*>(text.c_str());
    t.text_length = text.size();
    texts.push_back(t);
  }
  std::vector<png_bytep> rows;
  for (const auto& r : image.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  // A row count that differs from the height skips libpng entirely; with g_error still empty, the
  // message below names that case.
  const bool ok = rows.size() == image.height &&
                  writeImage(png, info, image, palette.data(), texts.data(), rows.data(), &out);
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    if (g_error.empty()) g_error = "the rows do not match the height";
    return {};
  }
  return out;
}

bool decodePngWithLibpng(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& rgba,
                         std::uint32_t* width, std::uint32_t* height) {
  g_error.clear();
  // Same pattern as the writer: structs are created outside the setjmp frame and destroyed here
  // whether readImage succeeded or not.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    g_error = "cannot create libpng's reader";
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  Reader reader{&file, 0};
  std::vector<png_bytep> rows;
  const bool ok = readImage(png, info, &reader, &rgba, &rows, width, height);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

std::string pngError() { return g_error; }

std::vector<std::uint8_t> pngFile(const std::vector<PngChunk>& chunks) {
  // The fixed PNG signature comes first; each chunk then adds 12 bytes around its data.
  std::vector<std::uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const PngChunk& c : chunks) {
    putBe32(out, static_cast<std::uint32_t>(c.data.size()));
    // The CRC covers the type and the data but not the length, so those two are joined before
    // hashing.
    std::vector<std::uint8_t> typed(c.type.begin(), c.type.end());
    typed.insert(typed.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBe32(out, crc32(typed.data(), typed.size()));
  }
  return out;
}

std::vector<std::uint8_t> ihdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                                   std::uint8_t colorType, std::uint8_t compression, std::uint8_t filter,
                                   std::uint8_t interlace) {
  std::vector<std::uint8_t> d;
  putBe32(d, width);
  putBe32(d, height);
  // Together with the two 4-byte sizes, this makes the 13-byte IHDR body.
  d.insert(d.end(), {bitDepth, colorType, compression, filter, interlace});
  return d;
}

std::vector<std::uint8_t> pngWithStream(const std::vector<std::uint8_t>& ihdr, const std::vector<std::uint8_t>& zlib) {
  return pngFile({{"IHDR", ihdr}, {"IDAT", zlib}, {"IEND", {}}});
}

std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::size_t pos = 0;
  // The do-while emits one final block of length 0 for empty data. 70000 bytes become a non-final
  // block of 65535 and a final block of 4465.
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    const bool last = pos + n == data.size();
    // The header byte sets BFINAL, with BTYPE 00 for stored. LEN and NLEN then follow
    // little-endian, because the stream is byte-aligned here.
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < data.size());
  // Adler-32 over the uncompressed data, written big-endian with the b sum in the high half.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBe32(out, b << 16 | a);
  return out;
}

DeflateBits& DeflateBits::bits(std::uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    // A fresh zero byte starts whenever the previous one is full, and each bit goes to position
    // used_; e.g. bits(5, 3) on an empty writer gives byte 0x05 with used_ 3.
    if (used_ == 0) out_.push_back(0);
    out_.back() = static_cast<std::uint8_t>(out_.back() | (((value >> i) & 1) << used_));
    used_ = (used_ + 1) % 8;
  }
  return *this;
}

DeflateBits& DeflateBits::code(std::uint32_t code, unsigned length) {
  // Huffman codes are fed from their top bit down, so they read most significant first in the
  // LSB-first stream.
  for (unsigned i = length; i-- > 0;) bits((code >> i) & 1, 1);
  return *this;
}

DeflateBits& DeflateBits::fixedLiteral(unsigned symbol) {
  // These are the fixed literal/length codes. For example, symbol 65 is sent as the 8-bit code
  // 0x71, and symbol 256 (end of block) as seven zero bits.
  if (symbol < 144) return code(0x30 + symbol, 8);
  if (symbol < 256) return code(0x190 + symbol - 144, 9);
  if (symbol < 280) return code(symbol - 256, 7);
  return code(0xC0 + symbol - 280, 8);
}

DeflateBits& DeflateBits::fixedDistance(unsigned symbol) { return code(symbol, 5); }

DeflateBits& DeflateBits::fixedMatch(unsigned length, unsigned distance) {
  static constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr unsigned kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  // The search finds the last base not above the length. For example, length 10 stops at base 10
  // (symbol 264, no extra bits), and distance 100 stops at base 97 (symbol 13, 5 extra bits
  // holding 3). Lengths below 3 fall outside the tables.
  unsigned l = 28;
  while (l > 0 && kLengthBase[l] > length) --l;
  if (length == 258) l = 28;
  else if (l == 28) l = 27;  // 258 has its own symbol; 227-257 are 284
  fixedLiteral(257 + l);
  bits(length - kLengthBase[l], kLengthExtra[l]);
  unsigned d = 29;
  while (d > 0 && kDistBase[d] > distance) --d;
  fixedDistance(d);
  bits(distance - kDistBase[d], kDistExtra[d]);
  return *this;
}

std::vector<std::uint8_t> DeflateBits::bytes(bool zlib) const {
  std::vector<std::uint8_t> out;
  // Only the two header bytes are added in front; nothing is appended after the bit bytes.
  if (zlib) out = {0x78, 0x01};
  out.insert(out.end(), out_.begin(), out_.end());
  return out;
}

}  // namespace corvane::test
