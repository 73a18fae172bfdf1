// HAP frames on the GPU (Mesa's llvmpipe): a frame of each HAP flavour,
// decoded by the handler, uploaded as a compressed texture and drawn through
// gl_draw into a frame buffer, read back and held against FFmpeg's own
// decode of the same frame.

#include "media/mh/hap/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "gl_target.h"
#include "media/mh/hap/media_manager.h"
#include "media/mm/hap/hap_decode.h"
#include "platform/gl/gl.h"
#include "project/field.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "support/gl_context.h"
#include "support/hang_guard.h"
#include "support/movie_fixtures.h"

namespace {

namespace fs = std::filesystem;
using corvane::json;
using corvane::Media;
using HapMedia = corvane::mh::hap::Media;
using HapManager = corvane::mh::hap::MediaManager;

// kWidth and kHeight match the size given to ffmpeg's test sources, to the GL context and to every
// frame buffer, so a drawn picture and FFmpeg's decode both hold kWidth * kHeight * 4 = 12288 RGBA
// bytes and compare byte for byte.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrame = 5;                     // frame 5 covers [0.2, 0.24)
// Halfway through frame 5's span: 0.22 lies 0.02 s from both 0.2 and 0.24, so the request picks
// frame 5 well clear of either edge.
constexpr double kFrameMiddle = 0.22;

using corvane::test::FrameBuffer;
using corvane::test::pixelMatrix;

// FFmpeg's own decode of frame n of a movie, as RGBA bytes.
std::vector<std::uint8_t> ffmpegFrame(const fs::path& movie, const std::string& name, int n) {
  // The select filter keeps only frame n; its comma is escaped so ffmpeg reads it as part of eq()
  // rather than as a filter separator. The output name carries n, so each frame gets its own file,
  // e.g. "hap-pixels-project-5.rgba".
  const fs::path reference = corvane::test::makeMovie(
      name + "-" + std::to_string(n) + ".rgba",
      {"-i", movie.string(), "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1",
       "-pix_fmt", "rgba", "-f", "rawvideo"});
  // An empty path means makeMovie failed; the empty vector then fails the callers' size check
  // instead of reading a file that is not there.
  return reference.empty() ? std::vector<std::uint8_t>() : corvane::test::readBytes(reference);
}

// The largest difference of one channel between two pictures.
int worstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Pictures of different sizes give 256, one more than any channel can differ, so they fail any
  // limit such as 3.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// One HAP flavour: the ffmpeg settings that make it, tied to the texture format its upload must
// get and the format its decode must report.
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
  // Only hap_alpha gets the alpha ramp; the flavours without alpha take the picture unchanged
  // through the null filter.
  const Case cases[] = {
      {"hap", "hap", "null", 0x83F1, nkx::mm::hap::kFormatRgbDxt1},
      {"hap_alpha", "hap_alpha", alphaRamp.c_str(), 0x83F3, nkx::mm::hap::kFormatRgbaDxt5},
      {"hap_q", "hap_q", "null", 0x83F3, nkx::mm::hap::kFormatYCoCgDxt5},
  };

  // The context has to exist before the manager's gl_start and before any upload, draw or
  // read-back in the loop.
  auto gl = corvane::test::GlContext::create(kWidth, kHeight);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<HapManager>("hap");
  ASSERT_TRUE(manager->start());
  ASSERT_TRUE(manager->gl_start());
  // A limit of at least 1024 is far above 64 by 48, so load's texture limit cannot refuse these
  // movies.
  EXPECT_GE(manager->maxTextureSize(), 1024);
  float mvp[16];
  // mvp is filled once and shared by all cases, since every draw goes to a target of the same
  // size.
  pixelMatrix(mvp, kWidth, kHeight);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path movie = corvane::test::makeMovie(
        std::string("hap-pixels-") + c.name + ".mov",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-vf", c.filter,
         "-c:v", "hap", "-format", c.format, "-chunks", "4"});
    ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
    // A raw RGBA dump with no container, so its size alone proves it holds exactly one 64 by 48
    // frame.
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
    // A ring of 200 frames shows the load went through; a media whose load was refused keeps a
    // ring of size 0.
    ASSERT_EQ(media->videoRing().size(), 200u);
    // One worker pass on this thread: decodes the frame and works out the crop.
    media->setRequests({{kFrameMiddle, 0.01, 0.0}});
    media->cycle();
    // gl_update at the same time picks the frame just decoded and uploads it; currentTexture then
    // names that frame's texture.
    ASSERT_TRUE(media->gl_update(kFrameMiddle));
    ASSERT_NE(media->currentTexture(), 0u);
    EXPECT_EQ(media->currentFormat(), c.reported);
    unsigned uploaded = 0;
    // The ring is searched for the frame holding the current texture to read the internal format
    // its upload chose; if none matches, uploaded stays 0 and the check fails.
    media->videoRing().forEach([&](const nkx::mm::Frame& f) {
      if (f.texture.id == media->currentTexture()) uploaded = f.texture.internalFormat;
    });
    EXPECT_EQ(uploaded, c.upload);
    EXPECT_EQ(media->chunkPoolWorkers() > 0, true);

    FrameBuffer target(kWidth, kHeight);
    ASSERT_TRUE(target.complete());
    // With blending off over transparent black, each byte read back is what the draw wrote, alpha
    // included, which the hap_alpha ramp needs.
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
    // The first byte with the largest difference is kept so the message can name it: byte i is
    // pixel i / 4 at x = (i / 4) % 64, y = (i / 4) / 64, channel i % 4; byte 1000 is pixel 250, x
    // 58, y 3, channel 0.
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

    // Stopping GL must free every texture: the current one drops to 0 and no frame of the ring
    // keeps a texture id.
    EXPECT_TRUE(media->on_gl_stop());
    EXPECT_EQ(media->currentTexture(), 0u);
    std::size_t textures = 0;
    media->videoRing().forEach([&](const nkx::mm::Frame& f) { textures += f.texture.id != 0; });
    EXPECT_EQ(textures, 0u);
  }
}

// A HAP Q movie on a field of a project's screen, its Cycle Worker decoding
// ahead, each tick going through the media's update and draw.
TEST(HapPixels, PlaysOnAScreenOfAProject) {
  // Two seconds at 25 fps: 50 frames, numbered 0 to 49, each 0.04 s long.
  const fs::path movie = corvane::test::makeMovie(
      "hap-pixels-project.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "2",
                                 "-c:v", "hap", "-format", "hap_q", "-chunks", "2"});
  ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
  auto gl = corvane::test::GlContext::create(kWidth, kHeight);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  corvane::test::HangGuard guard("hap media in a project");

  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<HapManager>("hap");
  ASSERT_TRUE(manager->start());
  ASSERT_TRUE(manager->gl_start());
  corvane::test::ProjectFixture fixture(corvane::test::single());
  auto* screen = fixture.project->findByPath<corvane::project::Screen>("screen1");
  auto* field = fixture.project->findByPath<corvane::project::Field>("field1");
  ASSERT_TRUE(screen != nullptr && field != nullptr);
  // The screen is given the movie's own size, so the field's picture can be held pixel for pixel
  // against FFmpeg's decode.
  nkx::jpath::set(screen->values(), "w", std::to_string(kWidth));
  nkx::jpath::set(screen->values(), "h", std::to_string(kHeight));
  nkx::jpath::set(field->values(), "mapping.scaling", "cover");
  auto* comp = fixture.project->addChild<corvane::project::Timeline>("comp1");
  nkx::jpath::set(comp->values(), "show", true);
  comp->state = corvane::project::Composition::kPlaying;

  // A 10 s duration with loop on over a 2 s movie makes times past 2 s wrap back into the movie,
  // as the 2.1 tick below does.
  Media* media = manager->createMedia(
      movie.wstring(),
      {{"duration", 10.0}, {"time", {{"loop", true}}}, {"mapping", {{"field", "field1"}}}}, comp, -1);
  ASSERT_NE(media, nullptr);
  ASSERT_TRUE(media->start());
  // Requests are only set once the worker reports running, so the waits below count on a worker
  // that is decoding.
  ASSERT_TRUE(corvane::test::waitUntil(
      [media] { return media->workerState() == Media::kWorkerRunning; }));

  float mvp[16];
  pixelMatrix(mvp, kWidth, kHeight);
  for (const double t : {0.22, 0.62, 1.98, 2.1}) {
    SCOPED_TRACE(t);
    // The frame index of t within a 2 s pass: 0.22 gives 5, 0.62 gives 15, 1.98 gives 49 (the last
    // frame), and 2.1 wraps to 0.1, giving 2.
    const int n = static_cast<int>(std::fmod(t, 2.0) * 25.0);
    const std::vector<std::uint8_t> want = ffmpegFrame(movie, "hap-pixels-project", n);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
    media->setRequests({{t, 0.5, 0.0}});
    // The request keeps t unwrapped, but the ring is searched at the wrapped time, where the
    // frames are stored.
    ASSERT_TRUE(corvane::test::waitUntil([media, t] {
      return media->videoRing().findAt(std::fmod(t, 2.0), nkx::mm::Frame::kReady) != nullptr;
    }));
    field->rect = field->getRect();
    media->update(t);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(media->draw(mvp, kWidth, kHeight, 1.0f));
    EXPECT_LE(worstDifference(gl->readPixels(), want), 3);
  }

  // Halfway through a 2 s fade-in the screen's canvas shows the opaque
  // movie at half its colour over the black background (mixed once, not a
  // quarter), and stays opaque.
  nkx::jpath::set(media->values(), "fade.type", "fadetoblack");
  nkx::jpath::set(media->values(), "fade.in_time", 2.0);
  const double t = 1.0;
  // Frame 25 is the one at 1.0 s, since 1.0 * 25 = 25.
  std::vector<std::uint8_t> want = ffmpegFrame(movie, "hap-pixels-project", 25);
  ASSERT_EQ(want.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
  // Colour channels are halved and rounded, e.g. 200 to 100 and 255 to 128, while alpha stays 255
  // as the opaque canvas needs.
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(std::lround(want[i] * 0.5));
  media->setRequests({{t, 0.5, 0.0}});
  ASSERT_TRUE(corvane::test::waitUntil([media, t] {
    return media->videoRing().findAt(t, nkx::mm::Frame::kReady) != nullptr;
  }));
  field->rect = field->getRect();
  media->update(t);
  // Checked before rendering, so the halved colour can only come from this one fade value.
  ASSERT_NEAR(media->getAlpha(t), 0.5, 1e-9);
  ASSERT_TRUE(screen->render());
  // The screen renders into its own frame buffer; it is bound only for the read-back and unbound
  // straight after, so later GL calls reach the default target.
  glBindFramebuffer(GL_FRAMEBUFFER, screen->frameBuffer());
  EXPECT_LE(worstDifference(gl->readPixels(), want), 3);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_TRUE(media->stop(false));
  // glStarted is checked only after an update that follows stop, the point at which the test
  // expects the GL side to have been let go.
  media->update(0.0);
  EXPECT_FALSE(media->glStarted());
}

}  // namespace
