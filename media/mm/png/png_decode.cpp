#include "media/mm/png/png_decode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "media/mm/png/inflate.h"

namespace nkx::mm::png {
namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t kChunksStart = 33;  // right after IHDR

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

bool isType(const std::uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

unsigned channelsOf(unsigned colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

bool depthAllowed(unsigned colorType, unsigned depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
  }
}

// One pass of the image (the whole image without interlacing): where its
// pixels go, its size, and where its scanlines start in the inflated data.
struct Pass {
  std::uint32_t x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::uint32_t width = 0, height = 0;
  std::size_t rowBytes = 0;  // packed pixels, without the filter byte
  std::size_t offset = 0;
};

struct Layout {
  std::array<Pass, 7> passes;
  unsigned count = 0;
  std::uint64_t bytes = 0;  // filter bytes and pixels of every scanline
};

Layout layoutOf(const e_info& info, unsigned bitsPerPixel) {
  static constexpr std::uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr std::uint32_t kWhole[1][4] = {{0, 0, 1, 1}};
  const bool interlaced = info.interlaceMethod == 1;
  const auto& table = interlaced ? kAdam7 : kWhole;
  const unsigned n = interlaced ? 7 : 1;
  Layout l;
  for (unsigned i = 0; i < n; ++i) {
    Pass p;
    p.x0 = table[i][0];
    p.y0 = table[i][1];
    p.dx = table[i][2];
    p.dy = table[i][3];
    p.width = info.width > p.x0 ? (info.width - p.x0 + p.dx - 1) / p.dx : 0;
    p.height = info.height > p.y0 ? (info.height - p.y0 + p.dy - 1) / p.dy : 0;
    // An empty pass has no scanlines, not even filter bytes.
    if (p.width == 0 || p.height == 0) continue;
    p.rowBytes = static_cast<std::size_t>((std::uint64_t{p.width} * bitsPerPixel + 7) / 8);
    p.offset = static_cast<std::size_t>(l.bytes);
    l.bytes += std::uint64_t{p.height} * (p.rowBytes + 1);
    l.passes[l.count++] = p;
  }
  return l;
}

// ---- header and chunks -----------------------------------------------------------

int readHeader(e_info& info, const std::uint8_t* in, std::size_t size) {
  if (in == nullptr || size == 0) return kNoInput;
  if (size <= 28) return kFileTooShort;
  if (std::memcmp(in, kSignature, 8) != 0) return kBadSignature;
  if (!isType(in + 12, "IHDR")) return kFirstChunkNotIhdr;
  info.width = be32(in + 16);
  info.height = be32(in + 20);
  info.bitDepth = in[24];
  info.colorType = in[25];
  info.compressionMethod = in[26];
  info.filterMethod = in[27];
  info.interlaceMethod = in[28];
  if (info.compressionMethod != 0) return kBadCompressionMethod;
  if (info.filterMethod != 0) return kBadFilterMethod;
  if (info.interlaceMethod > 1) return kBadInterlaceMethod;
  if (channelsOf(info.colorType) == 0) return kBadColorType;
  if (!depthAllowed(info.colorType, info.bitDepth)) return kBadBitDepth;
  if (info.width == 0 || info.height == 0) return kZeroSize;
  if (info.width > kMaxDimension || info.height > kMaxDimension) return kImageTooLarge;
  return kNoError;
}

int readTrns(e_info& info, const std::uint8_t* data, std::uint32_t len) {
  switch (info.colorType) {
    case 3:
      if (len > info.palette.size() / 4) return kPaletteAlphaTooLong;
      for (std::uint32_t i = 0; i < len; ++i) info.palette[4 * i + 3] = data[i];
      break;
    case 0:
      if (len != 2) return kGreyKeyLength;
      info.keyR = info.keyG = info.keyB = be16(data);
      break;
    case 2:
      if (len != 6) return kRgbKeyLength;
      info.keyR = be16(data);
      info.keyG = be16(data + 2);
      info.keyB = be16(data + 4);
      break;
    default: return kKeyWithAlpha;
  }
  info.keyDefined = true;
  return kNoError;
}

// Walks the chunks after IHDR up to IEND, noting where the IDAT data lies
// (the inflater reads it where it is) and how much there is.
int readChunks(e_info& info, const std::uint8_t* in, std::size_t size, std::vector<e_span>& idat,
               std::uint64_t& idatBytes) {
  std::size_t pos = kChunksStart;
  for (;;) {
    if (pos > size || size - pos < 9) return kChunkHeaderPastEnd;
    const std::uint32_t len = be32(in + pos);
    if (len >= 0x80000000u) return kChunkTooLong;
    if (len > size - pos - 8) return kChunkDataPastEnd;
    const std::uint8_t* type = in + pos + 4;
    const std::uint8_t* data = in + pos + 8;
    if (isType(type, "IDAT")) {
      if (len != 0) idat.push_back({data, len});
      idatBytes += len;
    } else if (isType(type, "IEND")) {
      return kNoError;
    } else if (isType(type, "PLTE")) {
      const std::uint32_t colours = len / 3;
      if (colours > 256) return kPaletteTooLarge;
      info.palette.resize(std::size_t{colours} * 4);
      for (std::uint32_t i = 0; i < colours; ++i) {
        std::memcpy(&info.palette[4 * i], data + 3 * i, 3);
        info.palette[4 * i + 3] = 255;
      }
    } else if (isType(type, "tRNS")) {
      if (const int e = readTrns(info, data, len)) return e;
    } else if (!(type[0] >= 'a' && type[0] <= 'z')) {
      return kUnknownCriticalChunk;
    }
    pos += std::size_t{12} + len;
  }
}

// ---- scanlines -----------------------------------------------------------------

inline std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Reconstructs one scanline of n bytes from the filtered bytes at x into
// out; prior is the reconstructed line above (null for the first line of a
// pass, which reads as zeros). out may be x itself, or lie before it in the
// same buffer: every byte is read before anything is written over it. B is
// the filter's byte distance, 1 to 8.
template <std::size_t B>
int unfilterLine(std::uint8_t type, std::uint8_t* out, const std::uint8_t* x, const std::uint8_t* prior,
                 std::size_t n) {
  switch (type) {
    case 0:
      if (out != x) std::memmove(out, x, n);
      return kNoError;
    case 1:
      for (std::size_t i = 0; i < B && i < n; ++i) out[i] = x[i];
      for (std::size_t i = B; i < n; ++i) out[i] = static_cast<std::uint8_t>(x[i] + out[i - B]);
      return kNoError;
    case 2:
      if (prior == nullptr) return unfilterLine<B>(0, out, x, prior, n);
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(x[i] + prior[i]);
      return kNoError;
    case 3:
      if (prior != nullptr) {
        for (std::size_t i = 0; i < B && i < n; ++i) out[i] = static_cast<std::uint8_t>(x[i] + (prior[i] >> 1));
        for (std::size_t i = B; i < n; ++i) {
          out[i] = static_cast<std::uint8_t>(x[i] + ((out[i - B] + prior[i]) >> 1));
        }
      } else {
        for (std::size_t i = 0; i < B && i < n; ++i) out[i] = x[i];
        for (std::size_t i = B; i < n; ++i) out[i] = static_cast<std::uint8_t>(x[i] + (out[i - B] >> 1));
      }
      return kNoError;
    case 4:
      if (prior == nullptr) return unfilterLine<B>(1, out, x, prior, n);
      for (std::size_t i = 0; i < B && i < n; ++i) out[i] = static_cast<std::uint8_t>(x[i] + prior[i]);
      for (std::size_t i = B; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(x[i] + paeth(out[i - B], prior[i], prior[i - B]));
      }
      return kNoError;
    default: return kBadFilterType;
  }
}

// The scanlines of a pass, reconstructed where they lie.
template <std::size_t B>
int unfilterPassAs(std::uint8_t* data, const Pass& p) {
  const std::size_t stride = p.rowBytes + 1;
  const std::uint8_t* prior = nullptr;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::uint8_t* line = data + p.offset + std::size_t{y} * stride;
    if (const int e = unfilterLine<B>(line[0], line + 1, line + 1, prior, p.rowBytes)) return e;
    prior = line + 1;
  }
  return kNoError;
}

int unfilterPass(std::uint8_t* data, const Pass& p, unsigned bitsPerPixel) {
  switch ((bitsPerPixel + 7) / 8) {
    case 1: return unfilterPassAs<1>(data, p);
    case 2: return unfilterPassAs<2>(data, p);
    case 3: return unfilterPassAs<3>(data, p);
    case 4: return unfilterPassAs<4>(data, p);
    case 6: return unfilterPassAs<6>(data, p);
    default: return unfilterPassAs<8>(data, p);
  }
}

// ---- conversion to RGBA8 -------------------------------------------------------------

inline void put(std::uint8_t* d, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  d[0] = r;
  d[1] = g;
  d[2] = b;
  d[3] = a;
}

// Sample i of a line packed at depth bits (1, 2 or 4), most significant first.
inline unsigned lowSample(const std::uint8_t* line, std::size_t i, unsigned depth) {
  const std::size_t bit = i * depth;
  return (line[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

// One reconstructed line of `width` pixels into the output, the pixels
// `step` bytes apart.
int convertLine(const e_info& info, const std::uint8_t* s, std::uint32_t width, std::uint8_t* d,
                std::size_t step) {
  const unsigned depth = info.bitDepth;
  const bool key = info.keyDefined;
  switch (info.colorType) {
    case 6:
      if (depth == 8) {
        if (step == 4) {
          std::memcpy(d, s, std::size_t{width} * 4);
        } else {
          for (std::uint32_t x = 0; x < width; ++x, s += 4, d += step) std::memcpy(d, s, 4);
        }
      } else {
        for (std::uint32_t x = 0; x < width; ++x, s += 8, d += step) put(d, s[0], s[2], s[4], s[6]);
      }
      return kNoError;
    case 2:
      if (depth == 8) {
        for (std::uint32_t x = 0; x < width; ++x, s += 3, d += step) {
          const bool clear = key && s[0] == info.keyR && s[1] == info.keyG && s[2] == info.keyB;
          put(d, s[0], s[1], s[2], clear ? 0 : 255);
        }
      } else {
        for (std::uint32_t x = 0; x < width; ++x, s += 6, d += step) {
          const bool clear = key && be16(s) == info.keyR && be16(s + 2) == info.keyG && be16(s + 4) == info.keyB;
          put(d, s[0], s[2], s[4], clear ? 0 : 255);
        }
      }
      return kNoError;
    case 0:
      if (depth == 8) {
        for (std::uint32_t x = 0; x < width; ++x, ++s, d += step) {
          put(d, s[0], s[0], s[0], key && s[0] == info.keyR ? 0 : 255);
        }
      } else if (depth == 16) {
        for (std::uint32_t x = 0; x < width; ++x, s += 2, d += step) {
          put(d, s[0], s[0], s[0], key && be16(s) == info.keyR ? 0 : 255);
        }
      } else {
        const unsigned scale = 255 / ((1u << depth) - 1);
        for (std::uint32_t x = 0; x < width; ++x, d += step) {
          const unsigned v = lowSample(s, x, depth);
          const auto g = static_cast<std::uint8_t>(v * scale);
          put(d, g, g, g, key && v == info.keyR ? 0 : 255);
        }
      }
      return kNoError;
    case 4:
      if (depth == 8) {
        for (std::uint32_t x = 0; x < width; ++x, s += 2, d += step) put(d, s[0], s[0], s[0], s[1]);
      } else {
        for (std::uint32_t x = 0; x < width; ++x, s += 4, d += step) put(d, s[0], s[0], s[0], s[2]);
      }
      return kNoError;
    case 3: {
      const std::size_t colours = info.palette.size() / 4;
      const std::uint8_t* palette = info.palette.data();
      if (depth == 8) {
        for (std::uint32_t x = 0; x < width; ++x, d += step) {
          if (s[x] >= colours) return kPaletteIndex8;
          std::memcpy(d, palette + 4 * std::size_t{s[x]}, 4);
        }
      } else {
        for (std::uint32_t x = 0; x < width; ++x, d += step) {
          const unsigned i = lowSample(s, x, depth);
          if (i >= colours) return kPaletteIndexLow;
          std::memcpy(d, palette + 4 * std::size_t{i}, 4);
        }
      }
      return kNoError;
    }
    default: return kBadColorType;
  }
}

// Interlaced: the passes are inflated into a buffer of their own,
// reconstructed there and their pixels placed into the output.
int decodeInterlaced(const e_info& info, const Layout& layout, unsigned bitsPerPixel, const std::vector<e_span>& idat,
                     std::vector<std::uint8_t>& out) {
  const auto raw = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(layout.bytes));
  std::size_t produced = 0;
  if (const int e = inflateZlib(idat.data(), idat.size(), raw.get(), static_cast<std::size_t>(layout.bytes), produced)) {
    return e;
  }
  if (produced < layout.bytes) return kImageDataShort;
  for (unsigned i = 0; i < layout.count; ++i) {
    if (const int e = unfilterPass(raw.get(), layout.passes[i], bitsPerPixel)) return e;
  }
  const std::size_t rowOut = std::size_t{info.width} * 4;
  out.resize(rowOut * info.height);
  for (unsigned i = 0; i < layout.count; ++i) {
    const Pass& p = layout.passes[i];
    const std::size_t stride = p.rowBytes + 1;
    for (std::uint32_t y = 0; y < p.height; ++y) {
      const std::uint8_t* line = raw.get() + p.offset + std::size_t{y} * stride + 1;
      std::uint8_t* d = out.data() + (std::size_t{p.y0} + std::size_t{y} * p.dy) * rowOut + std::size_t{p.x0} * 4;
      if (const int e = convertLine(info, line, p.width, d, std::size_t{p.dx} * 4)) return e;
    }
  }
  return kNoError;
}

// Not interlaced: the scanlines are inflated into the output vector itself,
// at an offset far enough in that each converted row ends before the
// scanline it comes from: (4W - S) x H for scanlines of S bytes shorter than
// an output row of 4W, else 0. Rows are then reconstructed and converted
// front to back, and the vector cut to the image. RGBA8 rows are
// reconstructed straight into their place.
int decodeSequential(const e_info& info, const Layout& layout, unsigned bitsPerPixel,
                      const std::vector<e_span>& idat, std::vector<std::uint8_t>& out) {
  const Pass& p = layout.passes[0];
  const std::size_t stride = p.rowBytes + 1;
  const std::size_t rowOut = std::size_t{info.width} * 4;
  const std::size_t image = rowOut * info.height;
  const std::size_t lines = static_cast<std::size_t>(layout.bytes);
  const std::size_t at = rowOut > stride ? (rowOut - stride) * info.height : 0;
  out.resize(std::max(image, at + lines));
  std::uint8_t* const base = out.data();
  std::size_t produced = 0;
  if (const int e = inflateZlib(idat.data(), idat.size(), base + at, lines, produced)) return e;
  if (produced < lines) return kImageDataShort;

  if (info.colorType == 6 && info.bitDepth == 8) {
    const std::uint8_t* prior = nullptr;
    for (std::uint32_t y = 0; y < info.height; ++y) {
      const std::uint8_t* line = base + at + std::size_t{y} * stride;
      std::uint8_t* row = base + std::size_t{y} * rowOut;
      if (const int e = unfilterLine<4>(line[0], row, line + 1, prior, rowOut)) return e;
      prior = row;
    }
  } else {
    if (const int e = unfilterPass(base + at, p, bitsPerPixel)) return e;
    for (std::uint32_t y = 0; y < info.height; ++y) {
      const std::uint8_t* line = base + at + std::size_t{y} * stride + 1;
      if (const int e = convertLine(info, line, info.width, base + std::size_t{y} * rowOut, 4)) return e;
    }
  }
  out.resize(image);
  return kNoError;
}

int decode(e_info& info, std::vector<std::uint8_t>& out, const std::uint8_t* in, std::size_t size) {
  if (const int e = readHeader(info, in, size)) return e;
  std::vector<e_span> idat;
  std::uint64_t idatBytes = 0;
  if (const int e = readChunks(info, in, size, idat, idatBytes)) return e;
  if (idatBytes < 2) return kIdatTooShort;

  const unsigned bitsPerPixel = channelsOf(info.colorType) * info.bitDepth;
  const Layout layout = layoutOf(info, bitsPerPixel);
  // No stream gives more than its bound: data too short for the image is
  // refused before any pixel memory is taken, so a small file never makes
  // a large buffer. The sides are capped, so the sizes fit easily.
  if (inflateBound(idatBytes - 2) < layout.bytes) return kImageDataShort;
  if (layout.bytes > SIZE_MAX / 2) return kOutOfMemory;
  if (info.interlaceMethod == 1) return decodeInterlaced(info, layout, bitsPerPixel, idat, out);
  return decodeSequential(info, layout, bitsPerPixel, idat, out);
}

}  // namespace

void decodePngToRgba(e_info& info, std::vector<std::uint8_t>& out, const std::uint8_t* in, std::size_t size) {
  info = e_info{};
  out.clear();
  try {
    info.error = decode(info, out, in, size);
  } catch (const std::bad_alloc&) {
    info.error = kOutOfMemory;
  } catch (const std::length_error&) {
    info.error = kOutOfMemory;
  }
  if (info.error != kNoError) std::vector<std::uint8_t>().swap(out);
}

}  // namespace nkx::mm::png
