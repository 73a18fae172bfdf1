// The NotchLC handler on the GPU (Mesa's llvmpipe): which movies it takes,
// and movies written by the test-side encoder decoded by the media's worker,
// decompressed by the compute shaders, drawn through gl_draw and read back:
// luma at every pixel, chroma at its control points and alpha at every
// pixel as the encoder wrote them; packets that give no data leave the frame
// undecoded.

#include "media/mh/notchlc/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/mh/notchlc/media_manager.h"
#include "media/mm/notchlc/notchlc_frame.h"
#include "platform/gl/gl.h"
#include "render/gl_thread/pixel_matrix.h"
#include "support/gl_context.h"
#include "support/hang_guard.h"
#include "support/log_lines.h"
#include "support/movie_fixtures.h"
#include "support/notchlc_fixtures.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace jp = nkx::jpath;
namespace nlc = nkx::mm::notchlc;
using Bytes = std::vector<std::uint8_t>;
using corvane::json;
using NotchMedia = corvane::mh::notchLC::Media;
using NotchManager = corvane::mh::notchLC::MediaManager;

// The media of a movie, or null.
NotchMedia* open(NotchManager& manager, const fs::path& movie) {
  // The static_cast assumes that a non-null media from this manager is a notchLC::Media. The first
  // test shows that a movie the manager won't take comes back as null.
  return static_cast<NotchMedia*>(manager.createMedia(movie.wstring(), json::object(), nullptr, -1));
}

// A headless GL context of a picture's size and a started NotchLC manager
// whose programs and vertex array are made in it.
struct GlRig {
  // A failed context leaves the manager null. The next line's && then stops at the null gl, so
  // manager is never dereferenced in that case.
  GlRig(int w, int h) : gl(corvane::test::GlContext::create(w, h)) {
    if (gl) manager = root.addChild<NotchManager>("notchlc");
    // start() runs before gl_start(), and gl_start() runs only if start() succeeds. A test should
    // not use the manager's GL side unless ready is true.
    ready = gl && manager->start() && manager->gl_start();
  }
  std::unique_ptr<corvane::test::GlContext> gl;
  // Declared after gl, root is destroyed before it, so the group goes away while the context still
  // exists.
  corvane::Group root{nullptr, "root"};
  NotchManager* manager = nullptr;
  bool ready = false;
};

// Decodes the frame covering time and runs the GL thread's update.
void decodeAt(NotchMedia& media, double time) {
  // A single request at time. cycle() then lets the media decode, and gl_update hands the result
  // to the GL thread; the test relies on this order. An ASSERT inside this void helper only ends
  // the helper, so callers go on after a failure.
  media.setRequests({{time, 0.01, 0.0}});
  media.cycle();
  ASSERT_TRUE(media.gl_update(time));
}

// The data size the worker gave the frame covering time.
std::int32_t dataSizeAt(NotchMedia& media, double time) {
  // -1 means that no in-use frame of the video ring covers time. If several frames cover it, the
  // last one visited wins.
  std::int32_t size = -1;
  media.videoRing().forEach([&](const nkx::mm::Frame& f) {
    if (f.state != nkx::mm::Frame::kFree && f.contains(time)) size = f.dataSize;
  });
  return size;
}

TEST(NotchLcHandler, TakesMoviesWhoseFirstVideoStreamIsNclc) {
  corvane::test::ScratchDir dir("notchlc-handler");
  const corvane::test::NotchFrame frame = corvane::test::encodeNotch(corvane::test::notchGradient(24, 8, false));
  const Bytes packet = corvane::test::wrapNotch(frame.data, nlc::kLz4);
  ASSERT_TRUE(corvane::test::writeNotchMovie(dir / "clip.MOV", 24, 8, {packet, packet, packet}))
      << corvane::test::notchError();
  // These are the same bytes under an .mp4 name, and they are refused below. Taking clip.MOV
  // therefore depends on the name as well as on the nclc tag, and the upper-case extension is
  // still accepted.
  fs::copy_file(dir / "clip.MOV", dir / "clip.mp4");
  // Built by the test's FFmpeg helper: a 0.2 s, 32x16 movie whose video is HAP, so its first video
  // stream is not nclc.
  const fs::path hap = corvane::test::makeMovie(
      "notchlc-handler-hap.mov", {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=25", "-t", "0.2", "-c:v", "hap"});
  ASSERT_FALSE(hap.empty()) << corvane::test::movieError();

  corvane::test::LogLines log;
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<NotchManager>("notchlc");
  ASSERT_TRUE(manager->start());
  EXPECT_EQ(open(*manager, hap), nullptr);
  EXPECT_EQ(open(*manager, dir / "clip.mp4"), nullptr);
  EXPECT_EQ(open(*manager, dir / "gone.mov"), nullptr);
  NotchMedia* media = open(*manager, dir / "clip.MOV");
  ASSERT_NE(media, nullptr);
  EXPECT_STREQ(media->typeName(), "class corvane::mh::notchLC::Media");
  EXPECT_STREQ(media->baseTypeName(), "class corvane::Media");
  const json& v = media->values();
  EXPECT_EQ(jp::getInt(v, "video.width"), 24);
  EXPECT_EQ(jp::getInt(v, "video.height"), 8);
  // Three packets make 0.12 s, which is 0.04 s a frame. The last test samples at this spacing.
  EXPECT_NEAR(jp::getDouble(v, "source.duration", 0.0), 0.12, 1e-6);
  EXPECT_EQ(jp::getString(v, "video.tag", ""), "nclc");
  EXPECT_TRUE(log.has("Media Length=0.12 s"));
  EXPECT_FALSE(log.has("Clip Length"));
  // The tag check ignores case ("NCLC" passes), needs four characters ("ncl" fails) and rejects
  // null.
  EXPECT_TRUE(NotchManager::isNotchTag("NCLC"));
  EXPECT_FALSE(NotchManager::isNotchTag("ncl"));
  EXPECT_FALSE(NotchManager::isNotchTag("Hap1"));
  EXPECT_FALSE(NotchManager::isNotchTag(nullptr));
  // Only "norm" is drawn with; no GL context is needed to say so for others.
  EXPECT_EQ(manager->getShader("YCoCg"), nullptr);
}

// One picture for the pixel test: its size, whether it has alpha, the packet compression, and
// whether the encoder uses alpha codes 0, 2 and 3.
struct PixelCase {
  const char* name;
  int w, h;
  bool alpha;
  std::uint32_t compression;
  bool opaqueCode3;
};

// Luma back from the drawn RGB: the conversion of the format inverted.
float lumaOf(const std::uint8_t* p) {
  // The inverse of the format's RGB conversion, normalised by 1 + a + b so that any grey pixel
  // gives back its own level: R = G = B = 200 gives 200/255. The result is luma in 0..1, the scale
  // of frame.luma.
  const float a = 0.395f / 2.033f, b = 0.581f / 1.14f;
  return (p[1] / 255.0f + a * (p[2] / 255.0f) + b * (p[0] / 255.0f)) / (1.0f + a + b);
}

TEST(NotchLcPixels, DrawnFramesAreTheEncodedPicture) {
  corvane::test::HangGuard guard("notchlc pixels");
  const PixelCase cases[] = {
      {"37x21 with alpha, LZ4", 37, 21, true, nlc::kLz4, false},
      {"33x17 without alpha, LZF", 33, 17, false, nlc::kLzf, false},
      {"64x48 with alpha in codes 0, 2 and 3, uncompressed", 64, 48, true, nlc::kNone, true},
      {"17x17 without alpha, LZ4", 17, 17, false, nlc::kLz4, false},
      {"1x1 with alpha, uncompressed", 1, 1, true, nlc::kNone, false},
  };
  corvane::test::ScratchDir dir("notchlc-pixels");
  for (const PixelCase& c : cases) {
    // Each case gets its own movie, named by its size (all five sizes differ), and a fresh GL
    // context of that size.
    SCOPED_TRACE(c.name);
    corvane::test::NotchImage image = corvane::test::notchGradient(c.w, c.h, c.alpha);
    image.opaqueCode3 = c.opaqueCode3;
    const corvane::test::NotchFrame frame = corvane::test::encodeNotch(image);
    const Bytes packet = corvane::test::wrapNotch(frame.data, c.compression);
    const fs::path movie = dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".mov");
    ASSERT_TRUE(corvane::test::writeNotchMovie(movie, c.w, c.h, {packet, packet, packet}))
        << corvane::test::notchError();

    GlRig rig(c.w, c.h);
    ASSERT_TRUE(rig.ready) << corvane::test::GlContext::lastError();
    corvane::test::LogLines log;
    NotchMedia* media = open(*rig.manager, movie);
    ASSERT_NE(media, nullptr);
    // No decompressor exists until the first frame reaches the GL side.
    EXPECT_EQ(media->decompressor(), nullptr);
    // 0.06 s falls in the second of the three 0.04 s frames.
    decodeAt(*media, 0.06);
    // The worker reports the size of the encoder's frame data, not the size of the wrapped packet.
    EXPECT_EQ(dataSizeAt(*media, 0.06), std::int32_t(frame.data.size()));
    const corvane::mh::notchLC::NotchLCDecompressorGPU_OpenGL* gpu = media->decompressor();
    ASSERT_NE(gpu, nullptr);
    // Each of the three compute stages must have a linked program; a value of 0 would mean a
    // failed build.
    for (auto stage : {gpu->kReadBitfieldRowData, gpu->kDecodeLumaChromaBlocks, gpu->kDecodeLumaChromaAlphaBlocks})
      EXPECT_NE(gpu->program(stage), 0u) << stage;
    EXPECT_GE(gpu->bufferSize(), frame.data.size());
    const nlc::e_layout l = gpu->lastLayout();
    // rowGroups is ceil(ceil(h / 4) / 64), and the block groups are 16x16 tiles. For 37x21: (21 +
    // 3) / 4 = 6 rows of four, (6 + 63) / 64 = 1 row group, (37 + 15) / 16 = 3 groups across and
    // (21 + 15) / 16 = 2 down.
    EXPECT_EQ(l.rowGroups, (std::uint32_t(c.h + 3) / 4 + 63) / 64);
    EXPECT_EQ(l.blockGroupsX, std::uint32_t(c.w + 15) / 16);
    EXPECT_EQ(l.blockGroupsY, std::uint32_t(c.h + 15) / 16);
    ASSERT_NE(media->currentTexture(), 0u);

    const corvane::e_matrix mvp = corvane::pixelMatrix(c.w, c.h);
    // With blending off and the target cleared to transparent black, each read-back pixel is
    // exactly what the draw wrote, alpha included.
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // A 0.0f last argument draws nothing and returns false. The 1.0f draw after it is the one read
    // back.
    EXPECT_FALSE(media->gl_draw(mvp.data(), c.w, c.h, 0.0f));
    ASSERT_TRUE(media->gl_draw(mvp.data(), c.w, c.h, 1.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Bytes got = rig.gl->readPixels();
    // Four bytes a pixel, rows in the same order as frame.luma, so pixel i is y * w + x in both.
    ASSERT_EQ(got.size(), std::size_t(c.w * c.h * 4));

    int lumaOff = 0, alphaOff = 0;
    std::string firstLuma, firstAlpha;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const std::size_t i = std::size_t(y) * std::size_t(c.w) + std::size_t(x);
        const std::uint8_t* p = &got[i * 4];
        const float luma = lumaOf(p);
        // Luma may differ by up to 2.5/255. The post-increment test keeps only the first bad
        // pixel's coordinates, while lumaOff counts all of them.
        if (std::fabs(luma - frame.luma[i]) > 2.5f / 255.0f && lumaOff++ == 0)
          firstLuma = testing::PrintToString(std::vector<float>{float(x), float(y), luma * 255, frame.luma[i] * 255});
        // Alpha is compared in 8-bit steps and may differ by at most 1.
        const int alpha = int(std::lround(frame.alpha[i] * 255.0f));
        if (std::abs(int(p[3]) - alpha) > 1 && alphaOff++ == 0)
          firstAlpha = testing::PrintToString(std::vector<int>{x, y, p[3], alpha});
      }
    EXPECT_EQ(lumaOff, 0) << "first (x, y, got, want): " << firstLuma;
    EXPECT_EQ(alphaOff, 0) << "first (x, y, got, want): " << firstAlpha;
    ASSERT_FALSE(frame.chroma.empty());
    int chromaOff = 0;
    for (const corvane::test::NotchControlPoint& cp : frame.chroma) {
      // Chroma is checked only at the encoder's control points. Elsewhere it is interpolated, so
      // there is no exact value to expect.
      const std::size_t i = std::size_t(cp.y) * std::size_t(c.w) + std::size_t(cp.x);
      // The expected RGB at the point comes from the encoder's own luma and the point's u, v,
      // through the test-side conversion.
      const auto want = corvane::test::notchToRgb8(frame.luma[i], cp.u, cp.v);
      for (int k = 0; k < 3; ++k) {
        if (std::abs(int(got[i * 4 + k]) - int(want[k])) > 2 && chromaOff++ == 0) {
          ADD_FAILURE() << "control point " << cp.x << "," << cp.y << " channel " << k << ": "
                        << int(got[i * 4 + k]) << ", want " << int(want[k]);
        }
      }
    }
    EXPECT_EQ(chromaOff, 0);
    EXPECT_FALSE(log.has("[ERROR]"));

    // Stopping GL on the media drops the decompressor and the texture. A draw after that returns
    // false and must not leave a GL error.
    EXPECT_TRUE(media->on_gl_stop());
    EXPECT_EQ(media->decompressor(), nullptr);
    EXPECT_EQ(media->currentTexture(), 0u);
    EXPECT_FALSE(media->gl_draw(mvp.data(), c.w, c.h, 1.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// FFmpeg's own notchlc decoder on the same movie: luma at every pixel
// within 2/255 (of the luma the drawn RGB gives back), chroma at the control
// points within 2/255 and alpha within 1. Known differences of FFmpeg's
// decoder keep the picture to what both read alike: it refuses frames
// without alpha (words 4 and 5 equal), and it reads chroma sub-block
// patterns and coded alpha blocks otherwise than this layout, so the frame
// has chroma pattern 0 and alpha blocks that are clear or opaque.
TEST(NotchLcPixels, AgreesWithFfmpegsDecoder) {
  constexpr int kW = 37, kH = 21;
  corvane::test::ScratchDir dir("notchlc-ffmpeg");
  corvane::test::NotchImage image = corvane::test::notchGradient(kW, kH, true);
  // Only chroma pattern 0, plus alpha that is 0 or 1 in 4-pixel cells. For example, x = 5, y = 2
  // gives (1 + 0) % 2 = 1, which is opaque.
  image.chromaPatterns = {0};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) image.a[std::size_t(y) * kW + std::size_t(x)] = float((x / 4 + y / 4) % 2);
  const corvane::test::NotchFrame frame = corvane::test::encodeNotch(image);
  const Bytes packet = corvane::test::wrapNotch(frame.data, nlc::kLzf);
  const fs::path movie = dir / "agree.mov";
  ASSERT_TRUE(corvane::test::writeNotchMovie(movie, kW, kH, {packet, packet})) << corvane::test::notchError();
  const fs::path raw = dir / "ffmpeg.yuva";
  // FFmpeg writes one frame as four full-size planes, Y, U, V and A, each sample 12 bits stored in
  // two little-endian bytes.
  ASSERT_TRUE(corvane::test::runFfmpeg({"-i", movie.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                        "yuva444p12le", raw.string()}));
  const Bytes ff = corvane::test::readBytes(raw);
  constexpr std::size_t kPlane = std::size_t(kW) * kH;
  // 37 x 21 = 777 samples a plane, times 4 planes, times 2 bytes, is 6216 bytes.
  ASSERT_EQ(ff.size(), kPlane * 4 * 2);
  auto plane = [&ff](int p, std::size_t i) {
    const std::size_t at = (std::size_t(p) * kPlane + i) * 2;
    // Sample i of plane p is at byte (p * 777 + i) * 2, low byte first. Dividing by 4095 maps it
    // to 0..1, so 4095 gives 1.0.
    return float(ff[at] | ff[at + 1] << 8) / 4095.0f;
  };

  GlRig rig(kW, kH);
  ASSERT_TRUE(rig.ready) << corvane::test::GlContext::lastError();
  NotchMedia* media = open(*rig.manager, movie);
  ASSERT_NE(media, nullptr);
  // 0.02 s is inside the first of the two frames.
  decodeAt(*media, 0.02);
  const corvane::e_matrix mvp = corvane::pixelMatrix(kW, kH);
  glDisable(GL_BLEND);
  ASSERT_TRUE(media->gl_draw(mvp.data(), kW, kH, 1.0f));
  const Bytes got = rig.gl->readPixels();
  ASSERT_EQ(got.size(), kPlane * 4);

  int off = 0;
  for (std::size_t i = 0; i < kPlane; ++i) {
    const std::uint8_t* p = &got[i * 4];
    // A single counter covers luma, alpha and chroma, so only the first disagreement of any kind
    // is reported.
    if (std::fabs(lumaOf(p) - plane(0, i)) > 2.5f / 255.0f && off++ == 0)
      ADD_FAILURE() << "luma at " << i % kW << "," << i / kW << ": " << lumaOf(p) * 255 << ", FFmpeg " << plane(0, i) * 255;
    if (std::abs(int(p[3]) - int(std::lround(plane(3, i) * 255))) > 1 && off++ == 0)
      ADD_FAILURE() << "alpha at " << i % kW << "," << i / kW << ": " << int(p[3]) << ", FFmpeg " << plane(3, i) * 255;
  }
  for (const corvane::test::NotchControlPoint& cp : frame.chroma) {
    const std::size_t i = std::size_t(cp.y) * kW + std::size_t(cp.x);
    // The expected colour is built from FFmpeg's Y, U and V at the point, so chroma is compared
    // decoder to decoder and not to the encoder.
    const auto want = corvane::test::notchToRgb8(plane(0, i), plane(1, i), plane(2, i));
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(got[i * 4 + k]) - int(want[k])) > 2 && off++ == 0)
        ADD_FAILURE() << "control point " << cp.x << "," << cp.y << " channel " << k << ": " << int(got[i * 4 + k])
                      << ", FFmpeg " << int(want[k]);
  }
  EXPECT_EQ(off, 0);
  EXPECT_TRUE(media->on_gl_stop());
}

TEST(NotchLcPixels, PacketsThatGiveNoDataAreNotDecompressed) {
  corvane::test::ScratchDir dir("notchlc-bad");
  constexpr int kW = 20, kH = 12;
  const Bytes good = corvane::test::encodeNotch(corvane::test::notchGradient(kW, kH, false)).data;
  Bytes compression3 = corvane::test::wrapNotch(good, nlc::kNone);
  // The packet's byte 12 is overwritten with 3. Like every packet after the first, it must give a
  // data size of 0.
  compression3[12] = 3;
  Bytes word9 = good;
  // Byte 36 starts 32-bit word 9 of the frame (9 x 4). Flipping bit 2 changes that word before the
  // frame is wrapped.
  word9[36] ^= 4;
  Bytes wrongMagic = corvane::test::wrapNotch(good, nlc::kLz4);
  // Byte 3 of the wrapped packet is zeroed.
  wrongMagic[3] = 0;
  // A frame encoded for 24x12, placed in a 20x12 movie.
  const Bytes otherSize = corvane::test::encodeNotch(corvane::test::notchGradient(kW + 4, kH, false)).data;
  // The last packet is the first nine bytes of the unwrapped frame, too short for any header.
  const std::vector<Bytes> packets = {
      corvane::test::wrapNotch(good, nlc::kLz4), compression3, corvane::test::wrapNotch(word9, nlc::kLzf),
      wrongMagic, corvane::test::wrapNotch(otherSize, nlc::kLz4), Bytes(good.begin(), good.begin() + 9),
  };
  ASSERT_TRUE(corvane::test::writeNotchMovie(dir / "bad.mov", kW, kH, packets)) << corvane::test::notchError();

  GlRig rig(kW, kH);
  ASSERT_TRUE(rig.ready) << corvane::test::GlContext::lastError();
  corvane::test::LogLines log;
  NotchMedia* media = open(*rig.manager, dir / "bad.mov");
  ASSERT_NE(media, nullptr);
  for (std::size_t n = 0; n < packets.size(); ++n) {
    SCOPED_TRACE(n);
    // The middle of packet n's 0.04 s frame; n = 5 gives 0.22 s.
    const double t = 0.02 + 0.04 * double(n);
    decodeAt(*media, t);
    // Only the good packet yields data. Each bad one leaves a frame with size 0 rather than a
    // failed gl_update, because decodeAt still asserts that gl_update succeeds.
    EXPECT_EQ(dataSizeAt(*media, t), n == 0 ? std::int32_t(good.size()) : 0);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Nothing was decompressed that failed: no decompression error at all.
  EXPECT_FALSE(log.has("Decompress("));
  EXPECT_FALSE(log.has("OpenGL error"));
  EXPECT_TRUE(media->on_gl_stop());
}

}  // namespace
