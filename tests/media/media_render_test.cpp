// A media drawn end to end without a window: a looping synthetic movie on a
// field of a 64x36 screen, its worker decoding ahead, each tick uploading
// and drawing through real OpenGL (Mesa EGL), the pixels read back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "platform/gl/gl.h"
#include "project/field.h"
#include "project/project.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "render/gl/quad.h"
#include "render/glsl/program.h"
#include "support/gl_context.h"
#include "support/hang_guard.h"
#include "synthetic_media.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using nkx::mm::Frame;
using test::Rgba;

constexpr int kW = 64;
constexpr int kH = 36;
const Rgba kMarker{255, 255, 255, 255};
const Rgba kClear{0, 0, 0, 255};

// Frame i of the synthetic movie is a solid colour with a white marker over
// the left quarter of the picture.
class PaintedMedia : public test::SyntheticMedia {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::PaintedMedia", "class corvane::Media")
  using SyntheticMedia::SyntheticMedia;
  ~PaintedMedia() override { stopWorker(); }

  static Rgba colourOf(int i) {
    return {static_cast<std::uint8_t>(20 + 10 * i), static_cast<std::uint8_t>(240 - 10 * i), 150,
            255};
  }

  bool gl_update(double time) override {
    const int w = getWidth();
    const int h = getHeight();
    videoRing().forEach([&](Frame& f) {
      if (f.state != Frame::kReady) return;
      int index = 0;
      std::memcpy(&index, f.data.data(), sizeof index);
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const Rgba c = x < w / 4 ? kMarker : colourOf(index);
          std::memcpy(&pixels[static_cast<std::size_t>((y * w + x) * 4)], c.data(), 4);
        }
      }
      f.texture.create(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data(), pixels.size(),
                       static_cast<std::size_t>(w) * 4);
      f.state = Frame::kUploaded;  // forEach holds the ring's lock
    });
    const double source = sourceSeconds();
    const double t = std::fmod(time - getTimeOffset(), source);
    shown_ = 0;
    videoRing().forEach([&](Frame& f) {
      if (shown_ == 0 && f.state == Frame::kUploaded && f.contains(t)) shown_ = f.texture.id;
    });
    return shown_ != 0;
  }

  bool gl_draw(const float mvp[16], int, int, float alpha) override {
    if (shown_ == 0) return false;
    const float white[4] = {1, 1, 1, 1};
    return quad_.drawQuad(shown_, mvp, mapping().quadX, mapping().quadY, mapping().quadW,
                          mapping().quadH, nkx::gl::kQuadStretch | nkx::gl::kQuadNearest, 1.0f,
                          white, alpha);
  }

  bool on_gl_stop() override {
    videoRing().forEach([](Frame& f) {
      if (f.texture.id != 0) glDeleteTextures(1, &f.texture.id);
    });
    shown_ = 0;
    return true;
  }

 private:
  GLuint shown_ = 0;
  nkx::glsl::Program quad_;
};

// Screen pixels (origin top left) to clip space.
std::array<float, 16> pixelProjection() {
  std::array<float, 16> m{};
  m[0] = 2.0f / kW;
  m[5] = -2.0f / kH;
  m[10] = 1.0f;
  m[12] = -1.0f;
  m[13] = 1.0f;
  m[15] = 1.0f;
  return m;
}

int frameAt(double t) { return static_cast<int>(std::floor(std::fmod(t, 2.0) * 10.0 + 1e-9)); }

struct Stage {
  Stage() : fixture(test::single()) {
    screen = fixture.project->findByPath<project::Screen>("screen1");
    field = fixture.project->findByPath<project::Field>("field1");
    jp::set(screen->values(), "w", std::to_string(kW));
    jp::set(screen->values(), "h", std::to_string(kH));
    jp::set(field->values(), "mapping.scaling", "cover");
    comp = fixture.project->addChild<project::Timeline>("comp1");
    jp::set(comp->values(), "show", true);
    comp->state = project::Composition::kPlaying;
    media = comp->addChild<PaintedMedia>("media");
    EXPECT_TRUE(media->load(L"synthetic:2", {{"channels", 0},
                                             {"width", 16},
                                             {"duration", 10.0},
                                             {"time", {{"loop", true}}},
                                             {"mapping", {{"field", "field1"}}}}));
    media->setStopWait(2000, 1);
    media->start();
    EXPECT_TRUE(test::waitUntil([this] { return media->workerState() == Media::kWorkerRunning; }));
  }

  // Hands the media the window at t, waits for the worker to hold the next
  // 0.9 s, ticks and draws. False when the ring did not fill.
  bool tickAndDraw(double t) {
    media->setRequests({{t, 1.0, 0.0}});
    const bool filled = test::waitUntil([this, t] {
      for (int k = 0; k < 9; ++k) {
        if (media->videoRing().findAt(std::fmod(t + k * 0.1, 2.0), Frame::kReady) == nullptr)
          return false;
      }
      return media->videoRing().findAt(std::fmod(t + 0.89, 2.0), Frame::kReady) != nullptr;
    });
    field->rect = field->getRect();  // the project tick's first step
    media->update(t);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto mvp = pixelProjection();
    drawn = media->draw(mvp.data(), kW, kH, 1.0f);
    return filled;
  }

  test::ProjectFixture fixture;
  project::Screen* screen = nullptr;
  project::Field* field = nullptr;
  project::Timeline* comp = nullptr;
  PaintedMedia* media = nullptr;
  bool drawn = false;
};

// Each test gets a GL context of the screen's size, a guard against a hung
// worker, and the stage built in it.
class MediaRender : public ::testing::Test {
 protected:
  void SetUp() override {
    gl = test::GlContext::create(kW, kH);
    ASSERT_TRUE(gl) << test::GlContext::lastError();
    stage.emplace();
  }

  test::HangGuard guard{std::string("media render: ") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::unique_ptr<test::GlContext> gl;
  std::optional<Stage> stage;  // goes before the context
};

TEST_F(MediaRender, PlaysAcrossTheLoop) {
  Stage& s = *stage;
  for (const double t : {0.05, 0.95, 1.85, 1.95, 2.05, 2.55}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(s.tickAndDraw(t)) << "the ring did not hold the next 0.9 s";
    ASSERT_TRUE(s.drawn);
    EXPECT_EQ(gl->pixel(kW / 2, kH / 2), PaintedMedia::colourOf(frameAt(t)));
    EXPECT_EQ(gl->pixel(2, kH / 2), kMarker);
    EXPECT_EQ(gl->pixel(kW - 3, kH / 2), PaintedMedia::colourOf(frameAt(t)));
  }

  // Across the wrap frame 0 is on the screen again.
  ASSERT_TRUE(s.tickAndDraw(2.02));
  EXPECT_EQ(gl->pixel(kW / 2, kH / 2), PaintedMedia::colourOf(0));

  s.media->stop(false);
  s.media->update(0.0);  // the GL side goes with the worker
  EXPECT_FALSE(s.media->glStarted());
  s.media->videoRing().forEach([](const Frame& f) {
    EXPECT_EQ(f.texture.id, 0u);
    EXPECT_NE(f.state, Frame::kUploaded);
  });
}

// The screen's own render reaches the media through the project's media
// operations and draws it into the screen's frame buffer.
TEST_F(MediaRender, ScreenRenderDrawsTheMedia) {
  Stage& s = *stage;
  ASSERT_TRUE(s.tickAndDraw(0.45));
  ASSERT_TRUE(s.screen->render());
  ASSERT_NE(s.screen->frameBuffer(), 0u);
  glBindFramebuffer(GL_FRAMEBUFFER, s.screen->frameBuffer());
  unsigned char px[4] = {0, 0, 0, 0};
  glReadPixels(kW / 2, kH / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const auto want = PaintedMedia::colourOf(frameAt(0.45));
  EXPECT_EQ((test::Rgba{px[0], px[1], px[2], px[3]}), want);
}

// With "show-guides" on, the screen's render frames each field of the
// screen in the field's colour and the screen itself in its own.
TEST_F(MediaRender, GuidesFrameTheFieldAndTheScreen) {
  Stage& s = *stage;
  jp::set(s.fixture.engine.getGlobals(), "show-guides", true);
  jp::set(s.screen->values(), "ui_color", "#0000ff");
  json& f = s.field->values();
  jp::set(f, "ui_color", "#00ff00");
  jp::set(f, "box.entire-screen", false);
  jp::set(f, "box.w", "32");
  jp::set(f, "box.h", "18");
  ASSERT_TRUE(s.tickAndDraw(0.45));
  ASSERT_TRUE(s.screen->render());
  glBindFramebuffer(GL_FRAMEBUFFER, s.screen->frameBuffer());
  const auto at = [](int x, int y) {
    unsigned char px[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return test::Rgba{px[0], px[1], px[2], px[3]};
  };
  const test::Rgba green{0, 255, 0, 255};
  const test::Rgba blue{0, 0, 255, 255};
  // The field (16, 9) 32x18 has 4 pixel bars inside its edges.
  EXPECT_EQ(at(16, kH / 2), green);
  EXPECT_EQ(at(19, kH / 2), green);
  EXPECT_EQ(at(47, kH / 2), green);
  EXPECT_EQ(at(kW / 2, 9), green);
  EXPECT_NE(at(21, kH / 2), green);
  EXPECT_EQ(at(kW / 2, kH / 2), PaintedMedia::colourOf(frameAt(0.45)));
  // The screen's own frame along its edges.
  EXPECT_EQ(at(1, kH / 2), blue);
  EXPECT_EQ(at(kW - 2, kH / 2), blue);
  EXPECT_EQ(at(kW / 2, 1), blue);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(MediaRender, FlipMovesTheMarker) {
  Stage& s = *stage;
  json& v = s.media->values();
  jp::set(v, "mapping.field-override", true);
  jp::set(v, "mapping.entire-screen", true);
  jp::set(v, "mapping.scaling", "cover");
  jp::set(v, "mapping.orientation.flip-h", true);
  ASSERT_TRUE(s.tickAndDraw(0.35));
  ASSERT_TRUE(s.drawn);
  EXPECT_EQ(gl->pixel(kW - 3, kH / 2), kMarker);
  EXPECT_EQ(gl->pixel(2, kH / 2), PaintedMedia::colourOf(3));
}

TEST_F(MediaRender, SmallerFieldLeavesTheClearColourOutside) {
  Stage& s = *stage;
  // A centred 32x18 field at (16, 9); "fill" makes the 16x8 image 36x18,
  // wider than the field: the scissor cuts 2 pixels on each side.
  json& f = s.field->values();
  jp::set(f, "box.entire-screen", false);
  jp::set(f, "box.w", "32");
  jp::set(f, "box.h", "18");
  jp::set(f, "mapping.scaling", "fill");
  ASSERT_TRUE(s.tickAndDraw(0.75));
  ASSERT_TRUE(s.drawn);
  EXPECT_EQ(gl->pixel(kW / 2, kH / 2), PaintedMedia::colourOf(7));
  EXPECT_EQ(gl->pixel(16, kH / 2), kMarker);
  EXPECT_EQ(gl->pixel(15, kH / 2), kClear);
  EXPECT_EQ(gl->pixel(14, kH / 2), kClear);
  EXPECT_EQ(gl->pixel(48, kH / 2), kClear);
  EXPECT_EQ(gl->pixel(47, kH / 2), PaintedMedia::colourOf(7));
  EXPECT_EQ(gl->pixel(kW / 2, 8), kClear);
  EXPECT_EQ(gl->pixel(kW / 2, 9), PaintedMedia::colourOf(7));
  EXPECT_EQ(gl->pixel(kW / 2, 27), kClear);
  EXPECT_EQ(gl->pixel(2, 2), kClear);
}

TEST_F(MediaRender, FadeToBlackIsHalfwayAtHalfTheFadeIn) {
  Stage& s = *stage;
  jp::set(s.media->values(), "fade.type", "fadetoblack");
  jp::set(s.media->values(), "fade.in_time", 0.5);
  ASSERT_TRUE(s.tickAndDraw(0.25));
  ASSERT_TRUE(s.drawn);
  const Rgba full = PaintedMedia::colourOf(2);
  const Rgba got = gl->pixel(kW / 2, kH / 2);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(got[c], full[c] / 2.0, 2.0);
  }
  // Fully in after the fade-in.
  ASSERT_TRUE(s.tickAndDraw(0.65));
  EXPECT_EQ(gl->pixel(kW / 2, kH / 2), PaintedMedia::colourOf(6));
}

TEST_F(MediaRender, NothingDrawnWithoutAScreenOrAnImage) {
  Stage& s = *stage;
  ASSERT_TRUE(s.tickAndDraw(0.05));
  ASSERT_TRUE(s.drawn);
  const auto mvp = pixelProjection();
  EXPECT_FALSE(s.media->draw(nullptr, kW, kH, 1.0f));
  EXPECT_FALSE(s.media->draw(mvp.data(), 0, kH, 1.0f));
  EXPECT_FALSE(s.media->draw(mvp.data(), kW, kH, 0.0f));
  // An unknown field: no screen.
  jp::set(s.media->values(), "mapping.field", "nowhere");
  s.tickAndDraw(0.15);
  EXPECT_FALSE(s.drawn);
  // Audio only: no picture to place.
  jp::set(s.media->values(), "mapping.field", "field1");
  jp::set(s.media->values(), "video.width", 0);
  s.tickAndDraw(0.25);
  EXPECT_FALSE(s.drawn);
  EXPECT_EQ(gl->pixel(kW / 2, kH / 2), kClear);
}

}  // namespace
}  // namespace corvane
