// ctest-libs: corvane_platform
#include "platform/gl/egl_context.h"
#include "platform/gl/gl.h"
#include "platform/gl/gl_loader.h"
#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

using test::GlContext;
using test::Rgba;

// The version is compared as major * 10 + minor, so 4.6 gives 46 against 43; also checked are a
// compatibility profile, debug output and no missing GL entry points.
TEST(EglContext, HeadlessContextIsCompatibility43WithDebugOutput) {
  auto gl = GlContext::create(32, 16);
  ASSERT_TRUE(gl) << GlContext::lastError();
  const auto info = platform::gl::currentGlInfo();
  EXPECT_GE(info.major * 10 + info.minor, 43) << info.version;
  EXPECT_TRUE(info.compatibility) << info.version;
  EXPECT_TRUE(info.debug);
  EXPECT_TRUE(platform::gl::missingGlEntryPoints().empty());

  // Immediate mode is there: the test pattern and the overlay rely on it.
  glBegin(GL_QUADS);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  // The immediate-mode quad must raise no GL error.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(EglContext, ClearAndScissorReadBackTopDown) {
  auto gl = GlContext::create(8, 6);
  ASSERT_TRUE(gl) << GlContext::lastError();
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // A green band over the top two rows (GL's y grows upwards).
  glEnable(GL_SCISSOR_TEST);
  // GL rows 4 and 5 of a 6-row surface are its top two, so read-back rows 0 and 1 are green:
  // pixel() and readPixels() both count rows from the top.
  glScissor(0, 4, 8, 2);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);

  struct Case {
    const char* name;
    int x, y;
    Rgba want;
  };
  // x = 8 is past the right edge; pixel() returns all zeros there, and the readPixels check at 611
  // is skipped for it.
  const Case cases[] = {
      {"top-left is green", 0, 0, {0, 255, 0, 255}},
      {"second row is green", 7, 1, {0, 255, 0, 255}},
      {"third row is red", 3, 2, {255, 0, 0, 255}},
      {"bottom-right is red", 7, 5, {255, 0, 0, 255}},
      {"outside reads zero", 8, 0, {0, 0, 0, 0}},
  };
  const auto all = gl->readPixels();
  ASSERT_EQ(all.size(), 8u * 6u * 4u);
  for (const auto& c : cases) {
    EXPECT_EQ(gl->pixel(c.x, c.y), c.want) << c.name;
    if (c.x < 8) {
      // Row-major RGBA offset, for example (1 * 8 + 7) * 4 = 60 for x 7, y 1.
      const size_t at = (static_cast<size_t>(c.y) * 8 + static_cast<size_t>(c.x)) * 4;
      EXPECT_EQ((Rgba{all[at], all[at + 1], all[at + 2], all[at + 3]}), c.want) << c.name << " (readPixels)";
    }
  }
}

TEST(EglContext, HeadlessResizeFollowsTheWindowSize) {
  std::string error;
  auto ctx = platform::gl::EglContext::create({.width = 16, .height = 16}, error);
  ASSERT_TRUE(ctx) << error;
  ASSERT_TRUE(ctx->makeCurrent()) << ctx->lastError();
  EXPECT_TRUE(ctx->headless());
  EXPECT_EQ(ctx->width(), 16);
  ASSERT_TRUE(ctx->resize(40, 24)) << ctx->lastError();
  // Resizing keeps the context current.
  EXPECT_TRUE(ctx->isCurrent());
  EXPECT_EQ(ctx->width(), 40);
  EXPECT_EQ(ctx->height(), 24);
  EXPECT_FALSE(ctx->resize(0, 24));
  // Swapping works on the headless surface too.
  EXPECT_TRUE(ctx->swapBuffers()) << ctx->lastError();
  EXPECT_TRUE(ctx->releaseCurrent());
  EXPECT_FALSE(ctx->isCurrent());
}

TEST(EglContext, RejectsBadSizes) {
  struct Case {
    const char* name;
    int w, h;
  };
  const Case cases[] = {{"zero width", 0, 10}, {"negative height", 10, -1}};
  for (const auto& c : cases) {
    std::string error;
    // A zero or negative size gives no context and a non-empty error text.
    EXPECT_FALSE(platform::gl::EglContext::create({.width = c.w, .height = c.h}, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(EglContext, TwoContextsOnTwoThreadsShareTheHeadlessDisplay) {
  auto a = GlContext::create(4, 4);
  ASSERT_TRUE(a) << GlContext::lastError();
  Rgba seen{};
  // If the second context cannot be created, seen stays all zero and the check below fails.
  std::thread other([&] {
    auto b = GlContext::create(4, 4);
    if (!b) return;
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    seen = b->pixel(1, 1);
  });
  other.join();
  EXPECT_EQ(seen, (Rgba{0, 0, 255, 255}));
  // The other context's end must not have ended the shared display.
  glClearColor(1, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(a->pixel(2, 2), (Rgba{255, 255, 0, 255}));
}

}  // namespace
}  // namespace corvane
