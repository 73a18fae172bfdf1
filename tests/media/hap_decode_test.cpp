// HAP frame decoding against real movies made by ffmpeg's HAP encoder, and
// against malformed frames built here.
// ctest-labels: threads

#include "media/mm/hap/hap_decode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <snappy.h>

#include "support/movie_fixtures.h"
#include "video_packets.h"

namespace {

namespace hap = nkx::mm::hap;
using Bytes = std::vector<std::uint8_t>;
using corvane::test::videoPackets;

// 16 x 8 blocks of 4 x 4 pixels, with no partial blocks. At 10 fps, 0.3 s gives the three frames
// asserted below.
constexpr int kWidth = 64;
constexpr int kHeight = 32;
const std::string kTestSrc = "testsrc=size=64x32:rate=10";

// Runs the chunks one after another on the calling thread.
class SerialOwner : public hap::ChunkOwner {
 public:
  // Calls each chunk's work in index order on the calling thread, then returns.
  void hapCB(hap::ChunkWork work, hap::e_chunk* chunks, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) work(chunks, i);
  }
};

// Runs every chunk on a thread of its own and counts the calls.
class ThreadedOwner : public hap::ChunkOwner {
 public:
  // Joins every thread before returning, so all chunks are written when hapCB returns. calls
  // counts invocations and chunksSeen sums their chunk counts.
  void hapCB(hap::ChunkWork work, hap::e_chunk* chunks, std::size_t count) override {
    calls.fetch_add(1);
    chunksSeen.fetch_add(count);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work, chunks, i);
    for (auto& t : threads) t.join();
  }
  std::atomic<int> calls{0};
  std::atomic<std::size_t> chunksSeen{0};
};

// Random grey at each pixel, stored as raw RGBA. Noise gives the HAP encoder input that compresses
// badly.
std::filesystem::path noiseSource() {
  return corvane::test::makeMovie(
      "hap-noise.nut", {"-f", "lavfi", "-i",
                        "nullsrc=s=64x32:r=10,format=gray,geq=lum='random(1)*255'", "-t", "0.3",
                        "-pix_fmt", "rgba", "-c:v", "rawvideo"});
}

// A HAP movie of the test pattern or of noise.
std::filesystem::path hapMovie(const std::string& format, const std::string& compressor,
                               int chunks, bool noise) {
  // An empty path from the noise source is passed on, and callers turn it into a failed assertion.
  std::vector<std::string> args;
  if (noise) {
    const auto source = noiseSource();
    if (source.empty()) return {};
    args = {"-i", source.string()};
  } else {
    args = {"-f", "lavfi", "-i", kTestSrc, "-t", "0.3"};
  }
  args.insert(args.end(), {"-c:v", "hap", "-format", format, "-compressor", compressor,
                           "-chunks", std::to_string(chunks)});
  // The name carries format, compressor, chunk count and noise, so no two variants share a movie
  // file.
  return corvane::test::makeMovie(
      "hap-" + format + "-" + compressor + "-" + std::to_string(chunks) + (noise ? "-noise" : "") +
          ".mov",
      args);
}

// result stays -1 and type stays 0 until a step fills them. BuiltFrames relies on type 0 to mean
// no texture section was found.
struct Decoded {
  int result = -1;
  Bytes data;
  unsigned format = 0;
  unsigned type = 0;
};

// The output buffer is exactly capacity bytes, zeroed. On success it is cut down to the bytes the
// decode reports using. On failure it keeps all capacity bytes.
Decoded decodeFrame(const Bytes& frame, hap::ChunkOwner* owner, std::size_t capacity) {
  Decoded out;
  hap::e_section section;
  out.result = hap::hapGetTextureSection(frame.data(), frame.size(), section);
  if (out.result != hap::kNoError) return out;
  out.type = section.type;
  out.data.assign(capacity, 0);
  std::size_t used = 0;
  out.result = hap::hapDecodeTexture(section.data, section.length, section.type, owner,
                                     out.data.data(), capacity, used, out.format);
  if (out.result == hap::kNoError) out.data.resize(used);
  return out;
}

struct FormatInfo {
  const char* name;
  unsigned glFormat;
  std::size_t blockBytes;
};
// blockBytes is the size of one 4 x 4 block. PixelsFollowTheSourcePattern uses only the first two
// entries.
const FormatInfo kFormats[] = {
    {"hap", hap::kFormatRgbDxt1, 8},
    {"hap_alpha", hap::kFormatRgbaDxt5, 16},
    {"hap_q", hap::kFormatYCoCgDxt5, 16},
};

// Every frame of every second-stage variant decodes to exactly the texture
// that the uncompressed movie of the same input stores.
TEST(HapDecode, VariantsMatchUncompressedTexture) {
  struct Variant {
    const char* name;
    int chunks;
    bool noise;
    bool expectChunked;  // a chunk container with several chunks
  };
  const Variant variants[] = {
      {"snappy, one chunk", 1, false, false},
      {"snappy, four chunks", 4, false, true},
      {"noise, four chunks (stored chunks)", 4, true, true},
      {"noise, one chunk (stored frame)", 1, true, false},
  };
  for (const FormatInfo& format : kFormats) {
    for (const Variant& variant : variants) {
      SCOPED_TRACE(std::string(format.name) + ": " + variant.name);
      const auto oracleMovie = hapMovie(format.name, "none", 1, variant.noise);
      const auto movie = hapMovie(format.name, "snappy", variant.chunks, variant.noise);
      ASSERT_FALSE(oracleMovie.empty() || movie.empty()) << corvane::test::movieError();
      const auto oracleFrames = videoPackets(oracleMovie);
      const auto frames = videoPackets(movie);
      ASSERT_EQ(frames.size(), 3u);
      ASSERT_EQ(oracleFrames.size(), frames.size());

      // For example 16 * 8 blocks * 8 bytes = 1024 for hap, or 2048 for the 16-byte formats.
      const std::size_t textureBytes = std::size_t(kWidth / 4) * (kHeight / 4) * format.blockBytes;
      ThreadedOwner owner;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        hap::e_section stored;
        ASSERT_EQ(hap::hapGetTextureSection(oracleFrames[i].data(), oracleFrames[i].size(), stored),
                  hap::kNoError);
        ASSERT_EQ(stored.type >> 4, 0xAu);
        const Bytes expected(stored.data, stored.data + stored.length);
        ASSERT_EQ(expected.size(), textureBytes);

        const Decoded got = decodeFrame(frames[i], &owner, textureBytes);
        ASSERT_EQ(got.result, hap::kNoError) << "frame " << i;
        EXPECT_EQ(got.format, format.glFormat);
        if (variant.expectChunked) {
          EXPECT_EQ(got.type >> 4, 0xCu);
        } else {
          // Snappy, or stored when snappy would not have made it smaller.
          EXPECT_TRUE((got.type >> 4) == 0xAu || (got.type >> 4) == 0xBu) << got.type;
        }
        EXPECT_TRUE(got.data == expected) << "frame " << i;
      }
      // Only chunked frames reach the owner, once per frame: 3 calls, each with 4 chunks, so 12
      // chunks in all.
      EXPECT_EQ(owner.calls.load(), variant.expectChunked ? int(frames.size()) : 0);
      if (variant.expectChunked) {
        EXPECT_EQ(owner.chunksSeen.load(), 4 * frames.size());
      }
    }
  }
}

// A frame of noise compresses badly: the encoder stores some chunks as they
// are, so the chunked frame mixes both chunk compressors.
TEST(HapDecode, NoiseFrameMixesStoredAndSnappyChunks) {
  const auto movie = hapMovie("hap", "snappy", 4, true);
  ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
  const auto frames = videoPackets(movie);
  ASSERT_FALSE(frames.empty());
  const Bytes& f = frames[0];
  // 8-byte top header, then the container; its first table is the compressors.
  ASSERT_GT(f.size(), 20u);
  ASSERT_EQ(f[3], 0xCB);
  ASSERT_EQ(f[11], 0x01);
  ASSERT_EQ(f[15], 0x02);
  int stored = 0;
  // 0x0A is the stored chunk compressor, as in the built frames where it sits next to raw data and
  // 0x0B next to snappy data.
  for (int i = 0; i < 4; ++i) stored += f[16 + i] == 0x0A;
  EXPECT_GT(stored, 0);
}

// The decoded blocks, expanded, look like the pattern ffmpeg drew.
void expandColourBlock(const std::uint8_t* b, std::uint8_t rgb[16][3], bool fourColours) {
  // Two little-endian 5:6:5 endpoints, each scaled to 0..255. For example 0xF800 gives red 31 *
  // 255 / 31 = 255, green 0 and blue 0.
  const unsigned c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
  int pal[4][3];
  for (int k = 0; k < 2; ++k) {
    const unsigned c = k ? c1 : c0;
    pal[k][0] = ((c >> 11) & 31) * 255 / 31;
    pal[k][1] = ((c >> 5) & 63) * 255 / 63;
    pal[k][2] = (c & 31) * 255 / 31;
  }
  // DXT5 colour halves always use four colours, so the caller forces it. For DXT1, c0 <= c1
  // selects three colours plus black.
  for (int ch = 0; ch < 3; ++ch) {
    if (fourColours || c0 > c1) {
      pal[2][ch] = (2 * pal[0][ch] + pal[1][ch]) / 3;
      pal[3][ch] = (pal[0][ch] + 2 * pal[1][ch]) / 3;
    } else {
      pal[2][ch] = (pal[0][ch] + pal[1][ch]) / 2;
      pal[3][ch] = 0;
    }
  }
  const std::uint32_t bits = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
  for (int p = 0; p < 16; ++p) {
    const int idx = (bits >> (2 * p)) & 3;
    for (int ch = 0; ch < 3; ++ch) rgb[p][ch] = static_cast<std::uint8_t>(pal[idx][ch]);
  }
}

TEST(HapDecode, PixelsFollowTheSourcePattern) {
  const auto source = corvane::test::makeMovie(
      "hap-testsrc-frame0.rgb",
      {"-f", "lavfi", "-i", kTestSrc, "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo"});
  ASSERT_FALSE(source.empty()) << corvane::test::movieError();
  // One rgb24 frame: 64 * 32 * 3 = 6144 bytes.
  const Bytes reference = corvane::test::readBytes(source);
  ASSERT_EQ(reference.size(), std::size_t(kWidth) * kHeight * 3);

  // Only the first two formats are checked, because only their colour blocks expand with
  // expandColourBlock; hap_q is left out.
  for (const FormatInfo& format : {kFormats[0], kFormats[1]}) {
    SCOPED_TRACE(format.name);
    const auto frames = videoPackets(hapMovie(format.name, "snappy", 4, false));
    ASSERT_FALSE(frames.empty());
    ThreadedOwner owner;
    // 64 KiB is far above the 1024 or 2048 bytes these textures need.
    const Decoded got = decodeFrame(frames[0], &owner, 64 * 1024);
    ASSERT_EQ(got.result, hap::kNoError);
    // In 16-byte blocks the colour half follows 8 bytes of alpha.
    const std::size_t colourOffset = format.blockBytes == 16 ? 8 : 0;
    long long diff = 0;
    for (int by = 0; by < kHeight / 4; ++by) {
      for (int bx = 0; bx < kWidth / 4; ++bx) {
        // Blocks are stored row by row, 16 to a row.
        const std::uint8_t* block =
            got.data.data() + (std::size_t(by) * (kWidth / 4) + bx) * format.blockBytes;
        std::uint8_t rgb[16][3];
        expandColourBlock(block + colourOffset, rgb, format.blockBytes == 16);
        for (int p = 0; p < 16; ++p) {
          const int x = bx * 4 + p % 4, y = by * 4 + p / 4;
          for (int ch = 0; ch < 3; ++ch) {
            diff += std::abs(int(rgb[p][ch]) - reference[(std::size_t(y) * kWidth + x) * 3 + ch]);
          }
        }
      }
    }
    // Mean absolute error per channel sample over all 6144. The bound of 12 allows for lossy block
    // compression.
    const double mean = double(diff) / double(reference.size());
    EXPECT_LT(mean, 12.0);
  }
}

// ---- Frames built here -------------------------------------------------------

Bytes section(unsigned type, const Bytes& body, bool longHeader = false) {
  // A short header holds a 24-bit length and the type. The long form writes zero in those three
  // bytes, then the type and a 32-bit length. Length 0 must use the long form, since its short
  // form would look like the start of a long header.
  Bytes out;
  const std::size_t n = body.size();
  if (longHeader || n == 0 || n > 0xFFFFFF) {
    out = {0, 0, 0, std::uint8_t(type), std::uint8_t(n), std::uint8_t(n >> 8),
           std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
  } else {
    out = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(type)};
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Little-endian; 0x01020304 becomes 04 03 02 01.
Bytes le32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values) {
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                           std::uint8_t(v >> 24)});
  }
  return out;
}

Bytes snappyOf(const Bytes& raw) {
  std::string out;
  snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &out);
  return Bytes(out.begin(), out.end());
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  // Not all one value and differs per seed. For example seed 1 at i = 8 gives 1 + 56 + 1 = 58.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(seed + i * 7 + (i >> 3));
  return out;
}

// A chunked DXT1 frame: a container with the given tables, then the data.
Bytes chunkedFrame(const Bytes& tables, const Bytes& data, unsigned type = 0xCB) {
  // The data follows the 0x01 table section inside the outer section, so the chunks sit right
  // after the tables.
  return section(type, cat({section(0x01, tables), data}));
}

const Bytes kA = pattern(32, 1);
const Bytes kB = pattern(48, 9);
const Bytes kC = pattern(16, 77);
const Bytes kSnappyB = snappyOf(kB);
// 32 + 48 + 16 = 96 bytes, the capacity of the three-chunk cases.
const Bytes kABC = cat({kA, kB, kC});

TEST(HapDecode, BuiltFrames) {
  struct Case {
    const char* name;
    Bytes frame;
    std::size_t capacity;
    int result;
    unsigned format;  // checked when the texture section was found
    Bytes expected;   // checked on success
    int callbacks;
  };
  // tex is 8 DXT1 blocks, and dxt5 is 8 blocks of 16 bytes.
  const Bytes tex = pattern(64, 3);
  const Bytes dxt5 = pattern(128, 5);
  // Chunks are stored, snappy and stored, with sizes 32, the snappy length and 16. With no offset
  // table they are read back to back and decode to kABC.
  const Bytes threeChunkTables =
      cat({section(0x02, {0x0A, 0x0B, 0x0A}),
           section(0x03, le32s({32, std::uint32_t(kSnappyB.size()), 16}))});
  const Bytes threeChunkData = cat({kA, kSnappyB, kC});
  // In the offsets case the data is kC, kSnappyB, kA. Offsets 16 + snappy length, 16 and 0 still
  // put kA, kB and kC in chunk order. The last three cases are one byte below the 64 or 96 bytes
  // the decode writes.
  const Case cases[] = {
      {"stored DXT1", section(0xAB, tex), 64, 0, hap::kFormatRgbDxt1, tex, 0},
      {"stored, 8-byte header", section(0xAE, tex, true), 64, 0, hap::kFormatRgbaDxt5, tex, 0},
      {"snappy YCoCg", section(0xBF, snappyOf(tex)), 64, 0, hap::kFormatYCoCgDxt5, tex, 0},
      {"snappy RGTC1", section(0xB1, snappyOf(tex)), 64, 0, hap::kFormatARgtc1, tex, 0},
      {"stored BPTC", section(0xAC, tex), 64, 0, hap::kFormatRgbaBptc, tex, 0},
      {"float BPTC 0x2 unsupported", section(0xA2, tex), 64, 3, 0, {}, 0},
      {"float BPTC 0x3 unsupported", section(0xA3, tex), 64, 3, 0, {}, 0},
      {"unknown compressor", section(0xDB, tex), 64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"three chunks without offsets, back to back", chunkedFrame(threeChunkTables, threeChunkData),
       96, 0, hap::kFormatRgbDxt1, kABC, 1},
      {"three chunks with offsets",
       chunkedFrame(cat({section(0x02, {0x0A, 0x0B, 0x0A}),
                         section(0x03, le32s({32, std::uint32_t(kSnappyB.size()), 16})),
                         section(0x04, le32s({std::uint32_t(16 + kSnappyB.size()), 16, 0}))}),
                    cat({kC, kSnappyB, kA})),
       96, 0, hap::kFormatRgbDxt1, kABC, 1},
      {"unknown inner section skipped",
       chunkedFrame(cat({section(0x07, {1, 2, 3}), threeChunkTables}), threeChunkData), 96, 0,
       hap::kFormatRgbDxt1, kABC, 1},
      {"one chunk, no callback",
       chunkedFrame(cat({section(0x02, {0x0B}), section(0x03, le32s({std::uint32_t(kSnappyB.size())}))}),
                    kSnappyB),
       48, 0, hap::kFormatRgbDxt1, kB, 0},
      {"no chunks", chunkedFrame(cat({section(0x02, {}), section(0x03, {})}), {}), 16, 0,
       hap::kFormatRgbDxt1, {}, 0},
      {"multiple textures: first (DXT5) only",
       section(0x0D, cat({section(0xAE, dxt5), section(0xA1, tex)})), 128, 0,
       hap::kFormatRgbaDxt5, dxt5, 0},

      {"multiple textures of length 0", section(0x0D, {}), 64, 1, 0, {}, 0},
      {"fewer than 4 bytes", {0x10, 0x00, 0x00}, 64, 3, 0, {}, 0},
      {"8-byte header cut short", {0, 0, 0, 0xAB, 4, 0, 0}, 64, 3, 0, {}, 0},
      {"section longer than the frame", {0x08, 0, 0, 0xAB, 1, 2, 3, 4}, 64, 3, 0, {}, 0},
      {"long length past the frame", {0, 0, 0, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 1}, 64, 3, 0, {}, 0},
      {"compressor table 4, size table 3",
       chunkedFrame(cat({section(0x02, {0x0A, 0x0A, 0x0A, 0x0A}), section(0x03, le32s({1, 1, 1}))}),
                    Bytes(4, 0)),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"empty size table beside a compressor table",
       chunkedFrame(cat({section(0x02, {0x0A, 0x0A}), section(0x03, {})}), Bytes(8, 0)), 64, 3,
       hap::kFormatRgbDxt1, {}, 0},
      {"offset table of another count",
       chunkedFrame(cat({section(0x02, {0x0A, 0x0A}), section(0x03, le32s({1, 1})),
                         section(0x04, le32s({0}))}),
                    Bytes(2, 0)),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"no size table", chunkedFrame(section(0x02, {0x0A}), Bytes(4, 0)), 64, 3,
       hap::kFormatRgbDxt1, {}, 0},
      {"no compressor table", chunkedFrame(section(0x03, le32s({4})), Bytes(4, 0)), 64, 3,
       hap::kFormatRgbDxt1, {}, 0},
      {"container of another type",
       section(0xCB, cat({section(0x05, cat({section(0x02, {0x0A}), section(0x03, le32s({4}))})),
                          Bytes(4, 0)})),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"empty container", section(0xCB, cat({section(0x01, {}), Bytes(4, 0)})), 64, 3,
       hap::kFormatRgbDxt1, {}, 0},
      {"inner section past the container",
       chunkedFrame(cat({section(0x02, {0x0A}), Bytes{0x09, 0, 0, 0x03, 4, 0, 0, 0}}), Bytes(16, 0)),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"chunk past the section",
       chunkedFrame(cat({section(0x02, {0x0A}), section(0x03, le32s({5}))}), Bytes(4, 0)), 64, 3,
       hap::kFormatRgbDxt1, {}, 0},
      {"offset past the section",
       chunkedFrame(cat({section(0x02, {0x0A}), section(0x03, le32s({4})), section(0x04, le32s({1}))}),
                    Bytes(4, 0)),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"huge offset",
       chunkedFrame(cat({section(0x02, {0x0A}), section(0x03, le32s({4})),
                         section(0x04, le32s({0xFFFFFFF0u}))}),
                    Bytes(4, 0)),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"unknown chunk compressor",
       chunkedFrame(cat({section(0x02, {0x0C}), section(0x03, le32s({4}))}), Bytes(4, 0)), 64, 3,
       hap::kFormatRgbDxt1, {}, 0},
      {"snappy chunk of garbage",
       chunkedFrame(cat({section(0x02, {0x0B}), section(0x03, le32s({4}))}), Bytes{0xFF, 0xFF, 0xFF, 0xFF}),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"snappy chunk with a bad body",
       chunkedFrame(cat({section(0x02, {0x0B}), section(0x03, le32s({4}))}), Bytes{0x08, 0xF0, 0x10, 0x00}),
       64, 3, hap::kFormatRgbDxt1, {}, 0},
      {"snappy frame of garbage", section(0xBB, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 64, 4,
       hap::kFormatRgbDxt1, {}, 0},
      {"snappy frame with a bad body", section(0xBB, Bytes{0x08, 0xF0, 0x10, 0x00}), 64, 4,
       hap::kFormatRgbDxt1, {}, 0},
      {"too many chunks",
       chunkedFrame(cat({section(0x02, Bytes(hap::kMaxChunks + 1, 0x0A)),
                         section(0x03, Bytes(4 * (hap::kMaxChunks + 1), 0))}),
                    {}),
       64, 3, hap::kFormatRgbDxt1, {}, 0},

      {"stored, one byte short", section(0xAB, tex), 63, 2, hap::kFormatRgbDxt1, {}, 0},
      {"snappy, one byte short", section(0xBB, snappyOf(tex)), 63, 2, hap::kFormatRgbDxt1, {}, 0},
      {"chunked, one byte short", chunkedFrame(threeChunkTables, threeChunkData), 95, 2,
       hap::kFormatRgbDxt1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadedOwner owner;
    const Decoded got = decodeFrame(c.frame, &owner, c.capacity);
    EXPECT_EQ(got.result, c.result);
    // A format is reported only once the texture section was found.
    if (got.type != 0) {
      EXPECT_EQ(got.format, c.format);
    }
    if (c.result == hap::kNoError) {
      EXPECT_TRUE(got.data == c.expected);
    }
    // Only frames with several chunks call the owner, once each. A single chunk is decoded without
    // it.
    EXPECT_EQ(owner.calls.load(), c.callbacks);
    // The size a buffer needs, read from the headers alone: what a decode
    // writes, and more than the room of a decode that found too little.
    if (c.result == hap::kNoError || c.result == hap::kBufferTooSmall) {
      hap::e_section s;
      ASSERT_EQ(hap::hapGetTextureSection(c.frame.data(), c.frame.size(), s), hap::kNoError);
      std::size_t bytes = 0;
      EXPECT_EQ(hap::hapDecodedSize(s.data, s.length, s.type, bytes), hap::kNoError);
      // For example, "chunked, one byte short" needs 96 bytes against a capacity of 95.
      if (c.result == hap::kNoError) EXPECT_EQ(bytes, c.expected.size());
      else EXPECT_GT(bytes, c.capacity);
    }
  }
}

// Without an owner a frame of several chunks still decodes, on this thread.
TEST(HapDecode, ChunksRunHereWithoutOwner) {
  // The same three-chunk frame as in BuiltFrames, decoded with a null owner.
  const Bytes frame = chunkedFrame(
      cat({section(0x02, {0x0A, 0x0B, 0x0A}),
           section(0x03, le32s({32, std::uint32_t(kSnappyB.size()), 16}))}),
      cat({kA, kSnappyB, kC}));
  const Decoded got = decodeFrame(frame, nullptr, 96);
  ASSERT_EQ(got.result, hap::kNoError);
  EXPECT_TRUE(got.data == kABC);
}

// Cut and damaged copies of a real chunked frame: never a fault, never a
// write outside the output, and a cut frame never decodes.
TEST(HapDecode, DamagedRealFramesNeverFault) {
  const auto frames = videoPackets(hapMovie("hap_alpha", "snappy", 4, false));
  ASSERT_FALSE(frames.empty());
  const Bytes& frame = frames[1];
  // 2048 bytes: the full hap_alpha texture of 16-byte blocks.
  const std::size_t capacity = std::size_t(kWidth / 4) * (kHeight / 4) * 16;
  // Every prefix strictly shorter than the frame, from empty up to one byte short.
  for (std::size_t n = 0; n < frame.size(); ++n) {
    const Bytes prefix(frame.begin(), frame.begin() + std::ptrdiff_t(n));
    const Decoded got = decodeFrame(prefix, nullptr, capacity);
    ASSERT_NE(got.result, hap::kNoError) << "prefix of " << n << " bytes";
  }
  // A fixed seed makes every damaged copy the same on each run. Rounds flip 1 to 4 bits, and
  // alternate between the serial owner and none.
  std::mt19937 random(20261215);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = frame;
    const int flips = 1 + round % 4;
    for (int k = 0; k < flips; ++k) {
      damaged[random() % damaged.size()] ^= std::uint8_t(1u << (random() % 8));
    }
    SerialOwner owner;
    const Decoded got = decodeFrame(damaged, round % 2 ? &owner : nullptr, capacity);
    // Whatever the damage, the result stays among the codes 0 to 4 seen in BuiltFrames.
    ASSERT_GE(got.result, 0);
    ASSERT_LE(got.result, 4);
    // On success the data is cut to the decode's used count, which must not exceed the buffer it
    // was given.
    if (got.result == hap::kNoError) {
      ASSERT_LE(got.data.size(), capacity);
    }
  }
}

}  // namespace
