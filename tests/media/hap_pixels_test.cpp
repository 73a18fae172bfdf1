// HAP frames on the GPU (Mesa's llvmpipe): a frame of each HAP flavour,
// decoded by the handler, uploaded as a compressed texture and drawn through
// gl_draw into a frame buffer, read back and held against FFmpeg's own
// decode of the same frame.

#include "media/mh/hap/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/group.h"
#include "media/mh/hap/media_manager.h"
#include "media/mm/hap/hap_decode.h"
#include "platform/gl/gl.h"
#include "support/gl_context.h"
#include "support/movie_fixtures.h"

namespace {

namespace fs = std::filesystem;
using corvane::json;
using corvane::Media;
using HapMedia = corvane::mh::hap::Media;
using HapManager = corvane::mh::hap::MediaManager;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrame = 5;                     // frame 5 covers [0.2, 0.24)
constexpr double kFrameMiddle = 0.22;

// Maps the quad (0, 0)-(w, h) onto the whole frame buffer, row 0 at the top.
void pixelMatrix(float m[16], int w, int h) {
  std::fill(m, m + 16, 0.0f);
  m[0] = 2.0f / static_cast<float>(w);
  m[5] = -2.0f / static_cast<float>(h);
  m[10] = 1.0f;
  m[12] = -1.0f;
  m[13] = 1.0f;
  m[15] = 1.0f;
}

// An RGBA frame buffer of its own, bound for drawing and reading.
class FrameBuffer {
 public:
  FrameBuffer(int w, int h) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, w, h);
  }
  ~FrameBuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteTextures(1, &texture_);
  }
  bool complete() const { return complete_; }

 private:
  GLuint texture_ = 0;
  GLuint fbo_ = 0;
  bool complete_ = false;
};

struct Case {
  const char* name;
  const char* format;  // ffmpeg's -format
  const char* filter;  // the source picture
  unsigned upload;     // the block format the texture gets
  unsigned reported;   // what the decoder reports for the frame
};

TEST(HapPixels, DrawnFramesMatchFfmpegsDecode) {
  // Alpha that changes across the picture, so that it is seen to come through.
  const std::string alphaRamp = "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='64+2*X'";
  const Case cases[] = {
      {"hap", "hap", "null", 0x83F1, nkx::mm::hap::kFormatRgbDxt1},
      {"hap_alpha", "hap_alpha", alphaRamp.c_str(), 0x83F3, nkx::mm::hap::kFormatRgbaDxt5},
      {"hap_q", "hap_q", "null", 0x83F3, nkx::mm::hap::kFormatYCoCgDxt5},
  };

  auto gl = corvane::test::GlContext::create(kWidth, kHeight);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<HapManager>("hap");
  ASSERT_TRUE(manager->start());
  ASSERT_TRUE(manager->gl_start());
  EXPECT_GE(manager->maxTextureSize(), 1024);
  float mvp[16];
  pixelMatrix(mvp, kWidth, kHeight);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path movie = corvane::test::makeMovie(
        std::string("hap-pixels-") + c.name + ".mov",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-vf", c.filter,
         "-c:v", "hap", "-format", c.format, "-chunks", "4"});
    ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
    const fs::path reference = corvane::test::makeMovie(
        std::string("hap-pixels-") + c.name + ".rgba",
        {"-i", movie.string(), "-vf", "select=eq(n\\," + std::to_string(kFrame) + ")",
         "-frames:v", "1", "-pix_fmt", "rgba", "-f", "rawvideo"});
    ASSERT_FALSE(reference.empty()) << corvane::test::movieError();
    const std::vector<std::uint8_t> want = corvane::test::readBytes(reference);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(kWidth * kHeight * 4));

    Media* made = manager->createMedia(movie.wstring(), json::object(), nullptr, -1);
    ASSERT_NE(made, nullptr);
    auto* media = static_cast<HapMedia*>(made);
    ASSERT_EQ(media->videoRing().size(), 200u);
    // One worker pass on this thread: decodes the frame and works out the crop.
    media->setRequests({{kFrameMiddle, 0.01, 0.0}});
    media->cycle();
    ASSERT_TRUE(media->gl_update(kFrameMiddle));
    ASSERT_NE(media->currentTexture(), 0u);
    EXPECT_EQ(media->currentFormat(), c.reported);
    unsigned uploaded = 0;
    media->videoRing().forEach([&](const nkx::mm::Frame& f) {
      if (f.texture.id == media->currentTexture()) uploaded = f.texture.internalFormat;
    });
    EXPECT_EQ(uploaded, c.upload);
    EXPECT_EQ(media->chunkPoolWorkers() > 0, true);

    FrameBuffer target(kWidth, kHeight);
    ASSERT_TRUE(target.complete());
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_FALSE(media->gl_draw(mvp, kWidth, kHeight, 0.0f));  // alpha 0 draws nothing
    ASSERT_TRUE(media->gl_draw(mvp, kWidth, kHeight, 1.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<std::uint8_t> got = gl->readPixels();
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(int(got[i]) - int(want[i]));
      if (d > worst) {
        worst = d;
        worstAt = i;
      }
    }
    EXPECT_LE(worst, 3) << "pixel " << (worstAt / 4) % kWidth << "," << (worstAt / 4) / kWidth
                        << " channel " << worstAt % 4 << ": got " << int(got[worstAt])
                        << " want " << int(want[worstAt]);

    EXPECT_TRUE(media->on_gl_stop());
    EXPECT_EQ(media->currentTexture(), 0u);
    std::size_t textures = 0;
    media->videoRing().forEach([&](const nkx::mm::Frame& f) { textures += f.texture.id != 0; });
    EXPECT_EQ(textures, 0u);
  }
}

}  // namespace
