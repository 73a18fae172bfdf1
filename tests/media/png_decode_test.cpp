// The PNG decoder against libpng: files libpng writes in every colour type,
// depth, interlacing, filter and zlib setting, decoded byte for byte as
// libpng decodes them to RGBA8; the error codes from patched files and
// hand-made DEFLATE streams; and every truncation and seeded byte flips of
// real files (meant for the ASan/UBSan run).

#include "media/mm/png/png_decode.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/mm/png/inflate.h"
#include "support/png_fixtures.h"

namespace {

namespace png = nkx::mm::png;
using Bytes = std::vector<std::uint8_t>;
using corvane::test::DeflateBits;
using corvane::test::PngImage;

struct Decoded {
  png::e_info info;
  Bytes rgba;
};

Decoded decode(const Bytes& file) {
  Decoded d;
  // Fills info, including info.error, and rgba. The damaged-file test expects rgba to be empty
  // whenever the error is non-zero.
  png::decodePngToRgba(d.info, d.rgba, file.data(), file.size());
  return d;
}

int errorOf(const Bytes& file) { return decode(file).info.error; }

// Our decode and libpng's of the same file; a failure names the first
// differing byte.
::testing::AssertionResult decodesLikeLibpng(const Bytes& file) {
  // libpng's RGBA8 decode of the same file; its failure is reported as the helper's failure.
  std::vector<std::uint8_t> want;
  std::uint32_t w = 0, h = 0;
  if (!corvane::test::decodePngWithLibpng(file, want, &w, &h)) {
    return ::testing::AssertionFailure() << "libpng: " << corvane::test::pngError();
  }
  const Decoded got = decode(file);
  // The checks run in order: error, size, byte count, then bytes. A later check is reached only if
  // the earlier ones pass.
  if (got.info.error != 0) return ::testing::AssertionFailure() << "error " << got.info.error;
  if (got.info.width != w || got.info.height != h) {
    return ::testing::AssertionFailure() << "size " << got.info.width << "x" << got.info.height;
  }
  if (got.rgba.size() != want.size()) return ::testing::AssertionFailure() << got.rgba.size() << " bytes";
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got.rgba[i] != want[i]) {
      return ::testing::AssertionFailure()
             << "pixel " << (i / 4) % w << "," << (i / 4) / w << " channel " << i % 4 << ": "
             << int(got.rgba[i]) << ", libpng " << int(want[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

struct Format {
  int colorType;
  int bitDepth;
};
// Every colour type and bit depth pair that PNG allows: grey 1-16, RGB 8 and 16, palette 1-8,
// grey-alpha and RGBA 8 and 16. That makes 15 pairs.
constexpr Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

struct Size {
  std::uint32_t w, h;
};
// Odd sizes (rows that end mid-byte, Adam7 passes that are empty or one
// pixel wide) and one large enough for dynamic Huffman blocks.
constexpr Size kSizes[] = {{1, 1}, {2, 3}, {5, 7}, {8, 8}, {13, 11}, {33, 17}, {64, 40}, {161, 97}};

struct Filter {
  const char* name;
  int mask;
};
// One filter per case, plus a mask that lets libpng choose among all of them row by row.
constexpr Filter kFilters[] = {{"none", corvane::test::kPngFilterNone}, {"sub", corvane::test::kPngFilterSub},
                               {"up", corvane::test::kPngFilterUp},     {"avg", corvane::test::kPngFilterAvg},
                               {"paeth", corvane::test::kPngFilterPaeth}, {"all", corvane::test::kPngFilterAll}};

// Describes an image in failure messages so the failing combination can be rebuilt.
std::string nameOf(const PngImage& im) {
  return fmt::format("type {} depth {} {}x{}{} filters {:#x} level {} strategy {}", im.colorType, im.bitDepth,
                     im.width, im.height, im.interlaced ? " interlaced" : "", im.filters, im.level, im.strategy);
}

TEST(PngDecode, EveryFormatFilterAndLevelDecodesLikeLibpng) {
  unsigned n = 0;
  for (const Format& f : kFormats) {
    for (const bool interlaced : {false, true}) {
      for (const Filter& filter : kFilters) {
        for (const int level : {0, 1, 6, 9}) {
          // n is read before it is incremented. The eight sizes therefore rotate through the 15 x
          // 2 x 6 x 4 = 720 images, and each image gets its own seed; the first is 1x1 with seed
          // 1.
          const Size s = kSizes[n % std::size(kSizes)];
          PngImage image = corvane::test::noisyPng(s.w, s.h, f.colorType, f.bitDepth, ++n);
          image.interlaced = interlaced;
          image.filters = filter.mask;
          image.level = level;
          const Bytes file = corvane::test::writePngWithLibpng(image);
          ASSERT_FALSE(file.empty()) << nameOf(image) << ": " << corvane::test::pngError();
          EXPECT_TRUE(decodesLikeLibpng(file)) << nameOf(image);
        }
      }
    }
  }
}

// zlib's strategies: matches of distance 1 only (RLE), literals only, and
// fixed Huffman blocks on images large enough to need several blocks.
TEST(PngDecode, EveryZlibStrategyDecodesLikeLibpng) {
  // Starting at 1000 keeps these seeds apart from the previous test's seeds, which end at 720.
  unsigned n = 1000;
  for (const Format& f : kFormats) {
    for (const int strategy : {1, 2, 3, 4}) {
      PngImage image = corvane::test::noisyPng(301, 67, f.colorType, f.bitDepth, ++n);
      image.strategy = strategy;
      // Interlacing alternates, starting off for n = 1001. Each format is therefore tried both
      // ways across its four strategies.
      image.interlaced = n % 2 == 0;
      const Bytes file = corvane::test::writePngWithLibpng(image);
      ASSERT_FALSE(file.empty()) << nameOf(image) << ": " << corvane::test::pngError();
      EXPECT_TRUE(decodesLikeLibpng(file)) << nameOf(image);
    }
  }
}

std::size_t transparentPixels(const Bytes& rgba) {
  std::size_t n = 0;
  // Counts pixels whose alpha byte is 0, starting at the alpha byte of pixel 0.
  for (std::size_t i = 3; i < rgba.size(); i += 4) n += rgba[i] == 0;
  return n;
}

TEST(PngDecode, TransparencyDecodesLikeLibpng) {
  struct Case {
    const char* name;
    Format format;
    // Sets the tRNS of the image.
    void (*trns)(PngImage&);
    bool someTransparent;
  } cases[] = {
      {"grey 1-bit key", {0, 1}, [](PngImage& im) { im.key = {{im.sample(0, 0, 0), 0, 0}}; }, true},
      {"grey 2-bit key", {0, 2}, [](PngImage& im) { im.key = {{im.sample(0, 0, 0), 0, 0}}; }, true},
      {"grey 4-bit key", {0, 4}, [](PngImage& im) { im.key = {{im.sample(0, 0, 0), 0, 0}}; }, true},
      {"grey 8-bit key", {0, 8}, [](PngImage& im) { im.key = {{im.sample(0, 0, 0), 0, 0}}; }, true},
      {"grey 16-bit key", {0, 16}, [](PngImage& im) { im.key = {{im.sample(0, 0, 0), 0, 0}}; }, true},
      {"grey 8-bit key no pixel has", {0, 8},
       [](PngImage& im) {
         // Clearing bit 0 makes every sample even, so the key value 1 matches no pixel. That is
         // why this case expects no transparency.
         for (auto& row : im.rows)
           for (auto& b : row) b = static_cast<std::uint8_t>(b & 0xFE);
         im.key = {{1, 0, 0}};
       },
       false},
      {"RGB 8-bit key", {2, 8},
       [](PngImage& im) { im.key = {{im.sample(0, 0, 0), im.sample(0, 0, 1), im.sample(0, 0, 2)}}; }, true},
      {"RGB 16-bit key", {2, 16},
       [](PngImage& im) { im.key = {{im.sample(0, 0, 0), im.sample(0, 0, 1), im.sample(0, 0, 2)}}; }, true},
      {"palette alpha for every entry", {3, 4},
       [](PngImage& im) {
         // Entry i gets alpha i x 17: entry 0 is fully clear and entry 15 would be 255.
         for (std::size_t i = 0; i < im.palette.size(); ++i) im.paletteAlpha.push_back(static_cast<std::uint8_t>(i * 17));
       },
       true},
      {"palette alpha for the first entries", {3, 8},
       [](PngImage& im) { im.paletteAlpha = {0, 10, 200, 0, 77}; }, true},
      {"palette alpha of one entry", {3, 2}, [](PngImage& im) { im.paletteAlpha = {0}; }, true},
  };
  for (const Case& c : cases) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, interlaced ? " interlaced" : ""));
      // A fixed seed gives every case the same noise, so the key taken from pixel (0, 0) is known
      // to occur at least once.
      PngImage image = corvane::test::noisyPng(41, 23, c.format.colorType, c.format.bitDepth, 7);
      image.interlaced = interlaced;
      c.trns(image);
      const Bytes file = corvane::test::writePngWithLibpng(image);
      ASSERT_FALSE(file.empty()) << corvane::test::pngError();
      EXPECT_TRUE(decodesLikeLibpng(file));
      const Decoded d = decode(file);
      // keyDefined is expected for every kind of tRNS here, palette alpha included.
      EXPECT_TRUE(d.info.keyDefined);
      EXPECT_EQ(transparentPixels(d.rgba) > 0, c.someTransparent);
    }
  }
}

// ---- edge cases of the format -------------------------------------------------------

// A grey 8-bit image of the given samples, one row.
Bytes greyRow(const std::vector<std::uint8_t>& samples, int bitDepth, const std::vector<corvane::test::PngChunk>& extra = {}) {
  // Pack the samples at the depth (16-bit: the sample in both bytes).
  Bytes line = {0};
  // A 16-bit sample s is written as the two bytes s, s. Every 16-bit key therefore has equal high
  // and low bytes.
  if (bitDepth == 16) {
    for (std::uint8_t s : samples) line.insert(line.end(), {s, s});
  } else if (bitDepth == 8) {
    line.insert(line.end(), samples.begin(), samples.end());
  } else {
    // Samples are packed from the high bit down. At depth 2, {0, 1, 2, 3, 1} use shifts 6, 4, 2, 0
    // and then 6 again, giving bytes 0x1B and 0x40 after the filter byte; the line is 1 + (10 + 7)
    // / 8 = 3 bytes.
    line.resize(1 + (samples.size() * bitDepth + 7) / 8);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::size_t bit = i * bitDepth;
      line[1 + bit / 8] |= static_cast<std::uint8_t>(samples[i] << (8 - bitDepth - bit % 8));
    }
  }
  // The extra chunks go between IHDR and IDAT. The scanline is kept uncompressed by a stored zlib
  // stream, so only chunk handling is under test.
  std::vector<corvane::test::PngChunk> chunks = {
      {"IHDR", corvane::test::ihdrData(static_cast<std::uint32_t>(samples.size()), 1, static_cast<std::uint8_t>(bitDepth), 0)}};
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  chunks.push_back({"IDAT", corvane::test::zlibStored(line)});
  chunks.push_back({"IEND", {}});
  return corvane::test::pngFile(chunks);
}

std::vector<int> alphas(const Bytes& rgba) {
  std::vector<int> a;
  for (std::size_t i = 3; i < rgba.size(); i += 4) a.push_back(rgba[i]);
  return a;
}
// Only the first channel is collected; for a grey image R, G and B are equal.
std::vector<int> greys(const Bytes& rgba) {
  std::vector<int> g;
  for (std::size_t i = 0; i < rgba.size(); i += 4) g.push_back(rgba[i]);
  return g;
}

TEST(PngDecode, GreyKeysMatchTheSampleAtTheImagesDepth) {
  {
    // The key {0, 0} is the 16-bit value 0, so only samples equal to 0 become clear.
    const Decoded d = decode(greyRow({0, 1, 255, 0, 128}, 8, {{"tRNS", {0, 0}}}));
    ASSERT_EQ(d.info.error, 0);
    EXPECT_EQ(alphas(d.rgba), (std::vector<int>{0, 255, 255, 0, 255})) << "black pixels only";
  }
  {
    const Decoded d = decode(greyRow({0, 1, 2, 3, 1}, 2, {{"tRNS", {0, 1}}}));
    ASSERT_EQ(d.info.error, 0);
    // 2-bit samples are scaled by 255 / 3 = 85, but the key 1 is matched against the raw 2-bit
    // sample and not the scaled value.
    EXPECT_EQ(greys(d.rgba), (std::vector<int>{0, 85, 170, 255, 85}));
    EXPECT_EQ(alphas(d.rgba), (std::vector<int>{255, 0, 255, 255, 0})) << "sample 1 only";
  }
  {
    // Samples 0x1212 and 0x1234 share their high byte; the key is 0x1212.
    Bytes line = {0, 0x12, 0x12, 0x12, 0x34, 0x12, 0x12};
    const Bytes file = corvane::test::pngFile({{"IHDR", corvane::test::ihdrData(3, 1, 16, 0)},
                                               {"tRNS", {0x12, 0x12}},
                                               {"IDAT", corvane::test::zlibStored(line)},
                                               {"IEND", {}}});
    const Decoded d = decode(file);
    ASSERT_EQ(d.info.error, 0);
    // 16-bit grey keeps only the high byte, 0x12, for all three pixels. Alpha still depends on the
    // whole sample, so 0x1234 stays opaque.
    EXPECT_EQ(greys(d.rgba), (std::vector<int>{0x12, 0x12, 0x12}));
    EXPECT_EQ(alphas(d.rgba), (std::vector<int>{0, 255, 0})) << "the full 16-bit sample counts";
  }
}

TEST(PngDecode, AncillaryChunksAreSkipped) {
  PngImage image = corvane::test::noisyPng(9, 5, 6, 8, 3);
  image.texts = {{"Comment", "made by the test"}, {"Title", "still"}};
  const Bytes file = corvane::test::writePngWithLibpng(image);
  ASSERT_FALSE(file.empty()) << corvane::test::pngError();
  EXPECT_TRUE(decodesLikeLibpng(file));
  // Ancillary chunks of any name, also between the IDAT chunks.
  const Decoded d = decode(greyRow({1, 2, 3}, 8, {{"zzZz", {1, 2, 3}}, {"gAMA", {0, 0, 0, 1}}}));
  EXPECT_EQ(d.info.error, 0);
}

TEST(PngDecode, InterlacedOnePixelImage) {
  // A 1x1 RGB Adam7 image: only the first pass holds a pixel, so the stream is a single filter
  // byte and three samples.
  const Bytes file = corvane::test::pngFile({{"IHDR", corvane::test::ihdrData(1, 1, 8, 2, 0, 0, 1)},
                                             {"IDAT", corvane::test::zlibStored({0, 10, 20, 30})},
                                             {"IEND", {}}});
  const Decoded d = decode(file);
  ASSERT_EQ(d.info.error, 0);
  EXPECT_EQ(d.info.interlaceMethod, 1);
  // With no tRNS, alpha is 255.
  EXPECT_EQ(d.rgba, (Bytes{10, 20, 30, 255}));
}

TEST(PngDecode, InfoRecordDescribesTheImage) {
  // A palette image with the five entries the checks below expect.
  PngImage image = corvane::test::noisyPng(7, 3, 3, 4, 9, 5);
  image.paletteAlpha = {0, 128};
  const Decoded d = decode(corvane::test::writePngWithLibpng(image));
  ASSERT_EQ(d.info.error, 0);
  EXPECT_EQ(d.info.width, 7u);
  EXPECT_EQ(d.info.height, 3u);
  EXPECT_EQ(d.info.colorType, 3);
  EXPECT_EQ(d.info.bitDepth, 4);
  // The info palette holds four bytes per entry. The alpha of entry k is at 4k + 3: 0 and 128 from
  // tRNS, and 255 for entry 2, which tRNS does not cover.
  ASSERT_EQ(d.info.palette.size(), 5u * 4);
  EXPECT_EQ(d.info.palette[3], 0);
  EXPECT_EQ(d.info.palette[7], 128);
  EXPECT_EQ(d.info.palette[11], 255);
  EXPECT_EQ(d.info.palette[0], image.palette[0][0]);
  EXPECT_EQ(d.rgba.size(), 7u * 3 * 4);
}

// ---- error codes ---------------------------------------------------------------------

// A dynamic block header: HLIT, HDIST, the code-length code lengths (in
// symbol order, 19 entries) and the sequence of code-length symbols with
// their extra bits. The code-length codes are the canonical codes of
// those lengths.
struct ClSymbol {
  unsigned symbol;
  unsigned extra = 0;
};
DeflateBits& dynamicHeader(DeflateBits& b, unsigned hlit, unsigned hdist, const std::array<unsigned, 19>& clLengths,
                           const std::vector<ClSymbol>& sequence) {
  // DEFLATE's order for sending the code-length code lengths.
  static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // HCLEN is the shortest prefix of that order, at least 4, that reaches the last non-zero length.
  // For kClLengths, symbol 1 sits at position 17, so HCLEN is 18.
  unsigned hclen = 4;
  for (unsigned i = 0; i < 19; ++i) {
    if (clLengths[kOrder[i]] != 0) hclen = std::max(hclen, i + 1);
  }
  // HLIT, HDIST and HCLEN are each sent less their minimum.
  b.bits(hlit - 257, 5).bits(hdist - 1, 5).bits(hclen - 4, 4);
  for (unsigned i = 0; i < hclen; ++i) b.bits(clLengths[kOrder[i]], 3);
  // Canonical codes.
  unsigned codes[19] = {};
  unsigned next = 0;
  // The canonical assignment counts upward within each length and doubles when moving to the next
  // length. For kClLengths, 18 gets 00 and then 0, 1, 2, 8, 16, 17 get 010 through 111.
  for (unsigned len = 1; len <= 7; ++len) {
    for (unsigned s = 0; s < 19; ++s) {
      if (clLengths[s] == len) codes[s] = next++;
    }
    next <<= 1;
  }
  for (const ClSymbol& s : sequence) {
    b.code(codes[s.symbol], clLengths[s.symbol]);
    // Repeat symbols carry 2, 3 or 7 extra bits: 16 repeats the previous length 3 to 6 times, 17
    // writes 3 to 10 zeros and 18 writes 11 to 138 zeros.
    if (s.symbol == 16) b.bits(s.extra, 2);
    if (s.symbol == 17) b.bits(s.extra, 3);
    if (s.symbol == 18) b.bits(s.extra, 7);
  }
  return b;
}

// Code-length code: 18 of length 2; 0, 1, 2, 8, 16 and 17 of length 3 (a
// complete tree).
constexpr std::array<unsigned, 19> kClLengths = [] {
  std::array<unsigned, 19> l{};
  for (unsigned s : {0u, 1u, 2u, 8u, 16u, 17u}) l[s] = 3;
  l[18] = 2;
  return l;
}();

// A zlib header of the method byte and the flags, with a valid check.
Bytes zlibHeader(std::uint8_t cmf, std::uint8_t flags) {
  std::uint8_t flg = flags;
  while ((cmf * 256u + flg) % 31 != 0) ++flg;
  return {cmf, flg};
}

// A 4 x 4 grey 8-bit image (20 bytes of scanlines) around a DEFLATE stream.
Bytes greyWithDeflate(const DeflateBits& b) {
  // Four rows of a filter byte plus four samples make the 20 bytes.
  return corvane::test::pngWithStream(corvane::test::ihdrData(4, 4, 8, 0), b.bytes());
}

Bytes withIhdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type, std::uint8_t comp = 0,
               std::uint8_t filter = 0, std::uint8_t interlace = 0) {
  // 64 zero bytes are more than a 4x4 image needs at these depths, so these files fail only on the
  // IHDR field under test.
  return corvane::test::pngWithStream(corvane::test::ihdrData(w, h, depth, type, comp, filter, interlace),
                                      corvane::test::zlibStored(Bytes(64, 0)));
}

Bytes withChunks(const std::vector<corvane::test::PngChunk>& between, std::uint8_t type = 0, std::uint8_t depth = 8,
                 const Bytes& scanlines = Bytes(20, 0)) {
  std::vector<corvane::test::PngChunk> chunks = {{"IHDR", corvane::test::ihdrData(4, 4, depth, type)}};
  chunks.insert(chunks.end(), between.begin(), between.end());
  chunks.push_back({"IDAT", corvane::test::zlibStored(scanlines)});
  chunks.push_back({"IEND", {}});
  return corvane::test::pngFile(chunks);
}

Bytes patched(Bytes file, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  // at() throws if the patch would run past the end of the file.
  for (std::uint8_t b : bytes) file.at(at++) = b;
  return file;
}

std::vector<corvane::test::PngChunk> palette(unsigned colours) {
  return {{"PLTE", Bytes(colours * 3, 100)}};
}

TEST(PngDecode, ErrorCodes) {
  // A valid 4x4 8-bit grey file from libpng. Its IHDR chunk ends at byte 8 + 25 = 33, where the
  // next chunk's length field starts.
  const Bytes good = corvane::test::writePngWithLibpng(corvane::test::noisyPng(4, 4, 0, 8, 1));
  ASSERT_EQ(errorOf(good), 0);

  // Sequences of code-length symbols: 256 zero lengths, as two runs of 18.
  const std::vector<ClSymbol> zeros256 = {{18, 127}, {18, 107}};
  auto dyn = [](const std::vector<ClSymbol>& seq, unsigned hlit = 257, unsigned hdist = 1,
                const std::array<unsigned, 19>& cl = kClLengths) {
    DeflateBits b;
    b.bits(1, 1).bits(2, 2);
    dynamicHeader(b, hlit, hdist, cl, seq);
    return b;
  };
  auto seqPlus = [&](std::vector<ClSymbol> more) {
    std::vector<ClSymbol> s = zeros256;
    s.insert(s.end(), more.begin(), more.end());
    return s;
  };

  // A complete literal tree of symbols 0 (length 1), 256 and 257 (length
  // 2) and a distance tree of one code of length 1 ("0"; "1" is no code).
  const std::vector<ClSymbol> oneDistance = {{1}, {18, 127}, {18, 106}, {2}, {2}, {1}};
  // 257 literal codes of length 8, then a distance code.
  std::vector<ClSymbol> overSubscribed = {{8}};
  for (int i = 0; i < 42; ++i) overSubscribed.push_back({16, 3});
  overSubscribed.push_back({16, 1});
  overSubscribed.push_back({8});

  // Each file is damaged in one way, so the first error the decoder meets is the expected code.
  struct Case {
    const char* name;
    Bytes file;
    int code;
  } cases[] = {
      {"no input", {}, png::kNoInput},
      {"a 28-byte file", Bytes(good.begin(), good.begin() + 28), png::kFileTooShort},
      {"a 29-byte file with a wrong signature", patched(Bytes(good.begin(), good.begin() + 29), 1, {'p'}), png::kBadSignature},
      {"first chunk not IHDR", patched(good, 12, {'I', 'H', 'D', 'X'}), png::kFirstChunkNotIhdr},
      {"compression method 1", withIhdr(4, 4, 8, 0, 1), png::kBadCompressionMethod},
      {"filter method 1", withIhdr(4, 4, 8, 0, 0, 1), png::kBadFilterMethod},
      {"interlace method 2", withIhdr(4, 4, 8, 0, 0, 0, 2), png::kBadInterlaceMethod},
      {"colour type 1", withIhdr(4, 4, 8, 1), png::kBadColorType},
      {"colour type 5", withIhdr(4, 4, 8, 5), png::kBadColorType},
      {"colour type 7", withIhdr(4, 4, 8, 7), png::kBadColorType},
      {"grey depth 3", withIhdr(4, 4, 3, 0), png::kBadBitDepth},
      {"RGB depth 4", withIhdr(4, 4, 4, 2), png::kBadBitDepth},
      {"palette depth 16", withIhdr(4, 4, 16, 3), png::kBadBitDepth},
      {"grey-alpha depth 2", withIhdr(4, 4, 2, 4), png::kBadBitDepth},
      {"RGBA depth 1", withIhdr(4, 4, 1, 6), png::kBadBitDepth},
      {"width 0", withIhdr(0, 4, 8, 0), png::kZeroSize},
      {"height 0", withIhdr(4, 0, 8, 0), png::kZeroSize},
      {"width above the cap", withIhdr(png::kMaxDimension + 1, 1, 8, 0), png::kImageTooLarge},
      {"height 2^32 - 1", withIhdr(1, 0xFFFFFFFFu, 8, 0), png::kImageTooLarge},
      {"nothing after IHDR", corvane::test::pngFile({{"IHDR", corvane::test::ihdrData(4, 4, 8, 0)}}),
       png::kChunkHeaderPastEnd},
      {"no IEND", Bytes(good.begin(), good.end() - 12), png::kChunkHeaderPastEnd},
      {"a chunk length of 2^31", patched(good, 33, {0x80, 0, 0, 0}), png::kChunkTooLong},
      {"a chunk longer than the file", patched(good, 33, {0x7F, 0, 0, 0}), png::kChunkDataPastEnd},
      {"257 colours", withChunks(palette(257), 3), png::kPaletteTooLarge},
      {"palette alpha longer than the palette", withChunks({palette(2)[0], {"tRNS", {1, 2, 3}}}, 3), png::kPaletteAlphaTooLong},
      {"grey key of 3 bytes", withChunks({{"tRNS", {0, 0, 0}}}), png::kGreyKeyLength},
      {"RGB key of 2 bytes", withChunks({{"tRNS", {0, 0}}}, 2), png::kRgbKeyLength},
      {"key in a grey-alpha image", withChunks({{"tRNS", {0, 0}}}, 4), png::kKeyWithAlpha},
      {"key in an RGBA image", withChunks({{"tRNS", {0, 0}}}, 6), png::kKeyWithAlpha},
      {"unknown critical chunk", withChunks({{"ABCD", {}}}), png::kUnknownCriticalChunk},
      {"a second IHDR", withChunks({{"IHDR", corvane::test::ihdrData(4, 4, 8, 0)}}), png::kUnknownCriticalChunk},
      {"a misspelled IDAT", withChunks({{"IDAt", {}}}), png::kUnknownCriticalChunk},
      {"8-bit index past a 16-colour palette", withChunks(palette(16), 3, 8, {0, 0, 1, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       png::kPaletteIndex8},
      {"4-bit index past a 3-colour palette", withChunks(palette(3), 3, 4, {0, 0x01, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       png::kPaletteIndexLow},
      {"a palette image without PLTE", withChunks({}, 3, 8), png::kPaletteIndex8},
      {"no IDAT", corvane::test::pngFile({{"IHDR", corvane::test::ihdrData(4, 4, 8, 0)}, {"IEND", {}}}), png::kIdatTooShort},
      {"1 byte of IDAT", corvane::test::pngWithStream(corvane::test::ihdrData(4, 4, 8, 0), {0x78}), png::kIdatTooShort},
      {"zlib header check", corvane::test::pngWithStream(corvane::test::ihdrData(4, 4, 8, 0), {0x78, 0x02, 1, 0, 0, 0xFF, 0xFF}),
       png::kZlibHeaderCheck},
      {"zlib method 7", corvane::test::pngWithStream(corvane::test::ihdrData(4, 4, 8, 0), zlibHeader(0x77, 0)), png::kZlibMethod},
      {"zlib window field 8", corvane::test::pngWithStream(corvane::test::ihdrData(4, 4, 8, 0), zlibHeader(0x88, 0)), png::kZlibMethod},
      {"zlib preset dictionary", corvane::test::pngWithStream(corvane::test::ihdrData(4, 4, 8, 0), zlibHeader(0x78, 0x20)),
       png::kZlibPresetDictionary},
      {"no block after the zlib header", greyWithDeflate(DeflateBits()), png::kBlockHeaderPastEnd},
      {"stored lengths cut", greyWithDeflate(DeflateBits().bits(1, 1).bits(0, 2).bits(0, 5).bits(20, 16)),
       png::kBlockHeaderPastEnd},
      {"stored LEN and NLEN apart", greyWithDeflate(DeflateBits().bits(1, 8).bits(20, 16).bits(0, 16)), png::kStoredLengthMismatch},
      {"stored data cut", greyWithDeflate(DeflateBits().bits(1, 8).bits(20, 16).bits(0xFFFF - 20, 16).bits(0, 16)),
       png::kStoredDataPastEnd},
      {"block type 3", greyWithDeflate(DeflateBits().bits(1, 1).bits(3, 2)), png::kBlockType3},
      {"dynamic header in the last byte", greyWithDeflate(DeflateBits().bits(1, 1).bits(2, 2)), png::kDynamicHeaderPastEnd},
      {"a literal code cut", greyWithDeflate(DeflateBits().bits(1, 1).bits(1, 2).bits(0x0C, 5)), png::kHuffmanPastEnd},
      {"fixed length symbol 286", greyWithDeflate(DeflateBits().bits(1, 1).bits(1, 2).fixedLiteral(0).fixedLiteral(286).bits(0, 16)),
       png::kInvalidHuffmanCode},
      {"no code in a one-code distance tree",
       greyWithDeflate(dyn(oneDistance, 258).code(0, 1).code(3, 2).code(1, 1).bits(0, 16)), png::kInvalidHuffmanCode},
      {"distance code 30", greyWithDeflate(DeflateBits().bits(1, 1).bits(1, 2).fixedLiteral(0).fixedLiteral(257).fixedDistance(30).bits(0, 16)),
       png::kDistanceCodeAbove29},
      {"a distance before the data", greyWithDeflate(DeflateBits().bits(1, 1).bits(1, 2).fixedLiteral(0).fixedMatch(3, 2).bits(0, 16)),
       png::kDistanceTooFar},
      {"length extra bits cut", greyWithDeflate(DeflateBits().bits(1, 1).bits(1, 2).fixedLiteral(200).fixedLiteral(284)),
       png::kLengthBitsPastEnd},
      {"distance extra bits cut",
       greyWithDeflate(DeflateBits().bits(1, 1).bits(1, 2).fixedLiteral(0).fixedLiteral(0).fixedLiteral(257).fixedDistance(29)),
       png::kLengthBitsPastEnd},
      {"repeat 16 past the codes", greyWithDeflate(dyn(seqPlus({{8}, {16, 0}}))), png::kRepeat16PastCount},
      {"repeat 17 past the codes", greyWithDeflate(dyn(seqPlus({{17, 0}}))), png::kRepeat17PastCount},
      {"repeat 18 past the codes", greyWithDeflate(dyn({{18, 127}, {18, 127}})), png::kRepeat18PastCount},
      {"repeat 16 first", greyWithDeflate(dyn({{16, 0}})), png::kRepeatWithoutPrevious},
      {"repeat bits cut", greyWithDeflate(dyn({{0}}).code(0, 2)), png::kRepeatBitsPastEnd},
      {"no end-of-block code", greyWithDeflate(dyn(seqPlus({{0}, {8}}))), png::kNoEndOfBlockCode},
      {"over-subscribed literal tree", greyWithDeflate(dyn(overSubscribed)), png::kBadHuffmanTree},
      {"incomplete literal tree", greyWithDeflate(dyn({{1}, {18, 127}, {18, 106}, {2}, {1}})), png::kBadHuffmanTree},
      {"a single literal code of length 8", greyWithDeflate(dyn(seqPlus({{8}, {8}}))), png::kBadHuffmanTree},
      {"over-subscribed code-length code",
       greyWithDeflate(dyn({{8}}, 257, 1, [] {
         std::array<unsigned, 19> l{};
         l.fill(1);
         return l;
       }())),
       png::kBadHuffmanTree},
      {"filter type 5", withChunks({}, 0, 8, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), png::kBadFilterType},
      {"scanlines short", withChunks({}, 0, 8, Bytes(19, 0)), png::kImageDataShort},
      {"a huge image with a few bytes", withIhdr(png::kMaxDimension, png::kMaxDimension, 16, 6), png::kImageDataShort},
  };
  // All the cases are checked, even after a failure, and the case name identifies which failed.
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.file), c.code) << c.name;

  // A null pointer with a length reads nothing.
  png::e_info info;
  Bytes out = {1};
  // out starts non-empty so that the test can see the decoder clear it on failure.
  png::decodePngToRgba(info, out, nullptr, 100);
  EXPECT_EQ(info.error, png::kNoInput);
  EXPECT_TRUE(out.empty());
}

// The code-length symbols 0-18 are all the code-length code has, so a
// symbol above 18 cannot be written; the stream tests above reach every
// other code of the table.

// ---- inflation stops at the size the image needs ---------------------------------------

TEST(PngDecode, InflationStopsAtTheImagesSize) {
  // 20 bytes are needed; the stream would give 25.8 MB of zeros.
  DeflateBits b;
  // A final fixed block: literal 0, then 100,000 matches of length 258 at distance 1, which is
  // 25,800,000 more zeros.
  b.bits(1, 1).bits(1, 2).fixedLiteral(0);
  for (int i = 0; i < 100000; ++i) b.fixedMatch(258, 1);
  b.fixedLiteral(256);
  const Decoded d = decode(greyWithDeflate(b));
  ASSERT_EQ(d.info.error, 0);
  // Grey 0 decodes to black pixels with alpha 255.
  for (std::size_t i = 0; i < d.rgba.size(); ++i) EXPECT_EQ(d.rgba[i], i % 4 == 3 ? 255 : 0) << i;

  // Whatever follows the needed bytes is never read: here a block of type 3.
  DeflateBits tail;
  // A non-final fixed block of exactly the 20 needed zeros. A final block of type 3 follows it,
  // and that block would be an error if it were read.
  tail.bits(0, 1).bits(1, 2);
  for (int i = 0; i < 20; ++i) tail.fixedLiteral(0);
  tail.fixedLiteral(256).bits(1, 1).bits(3, 2);
  EXPECT_EQ(errorOf(greyWithDeflate(tail)), 0);

  // The inflater alone: a full buffer is success, with exactly its size.
  const Bytes stream = b.bytes();
  Bytes out(1000);
  std::size_t produced = 0;
  // When the output fills before the stream ends, the result is 0 and produced equals the buffer
  // size.
  EXPECT_EQ(png::inflateZlib(stream.data(), stream.size(), out.data(), out.size(), produced), 0);
  EXPECT_EQ(produced, out.size());
  // The bound for this stream length must cover at least the 25,800,000 match bytes it can expand
  // to.
  EXPECT_GE(png::inflateBound(stream.size() - 2), 100000u * 258);
}

// ---- damaged files ---------------------------------------------------------------------

// Every prefix of each file and seeded single-byte changes: an error, or an
// image of the full size; never a read or write outside the buffers (the
// ASan/UBSan build checks that).
TEST(PngDecode, TruncatedAndFlippedFilesFailCleanly) {
  struct Source {
    Format format;
    bool interlaced;
    std::uint32_t w, h;
  } sources[] = {{{0, 1}, false, 19, 7}, {{0, 16}, true, 9, 9},  {{2, 8}, true, 13, 5}, {{3, 4}, false, 21, 6},
                 {{3, 8}, true, 6, 11},  {{4, 16}, false, 8, 4}, {{6, 8}, true, 17, 9}, {{6, 16}, false, 5, 5}};
  // A fixed seed makes the byte flips the same from run to run.
  std::mt19937 rng(20240601);
  unsigned n = 0;
  for (const Source& s : sources) {
    PngImage image = corvane::test::noisyPng(s.w, s.h, s.format.colorType, s.format.bitDepth, ++n);
    image.interlaced = s.interlaced;
    // Compression level alternates between 1 and 9, starting with 1 for n = 1.
    image.level = n % 2 == 0 ? 9 : 1;
    // Palette files get two palette alpha entries, so the damage also reaches tRNS.
    if (s.format.colorType == 3) image.paletteAlpha = {0, 100};
    const Bytes file = corvane::test::writePngWithLibpng(image);
    ASSERT_FALSE(file.empty()) << corvane::test::pngError();
    const Decoded whole = decode(file);
    ASSERT_EQ(whole.info.error, 0);
    // A successful decode must always produce w x h x 4 bytes.
    const std::size_t size = std::size_t{s.w} * s.h * 4;

    for (std::size_t cut = 0; cut < file.size(); ++cut) {
      // A copy of exactly the prefix, so that ASan sees any read past it.
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      const Decoded d = decode(prefix);
      if (d.info.error == 0) {
        EXPECT_EQ(d.rgba, whole.rgba) << "cut at " << cut;  // only IEND's CRC was cut
      } else {
        // Every error must leave rgba empty, never a partly filled image.
        EXPECT_TRUE(d.rgba.empty());
      }
    }
    for (int i = 0; i < 400; ++i) {
      Bytes damaged = file;
      const std::size_t at = rng() % damaged.size();
      // XOR with a value from 1 to 255 always changes the byte, so no round leaves the file
      // intact.
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u + rng() % 255));
      const Decoded d = decode(damaged);
      // A flip may leave the file decodable, for example in an ancillary chunk or where the CRC
      // isn't checked. In that case only the size of the image is checked.
      if (d.info.error == 0) EXPECT_EQ(d.rgba.size(), size) << "byte " << at;
      else EXPECT_TRUE(d.rgba.empty());
    }
  }
}

}  // namespace
