/*
 * Tests the zsys target manager and its target type. It checks which paths the manager turns into
 * targets, and the output rectangle, name and log line each target gets. It also checks that a
 * display target draws a canvas texture upright into its own region of the window and leaves the
 * caller's viewport as it was. The manager must be started before createTarget. A set-list entry
 * registered first supplies the named rectangle that custom-target paths look up. Rendering runs
 * in an offscreen GL context and is checked by reading pixels back.
 */
#include "render/targets/zsys/target.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "platform/gl/current_context.h"
#include "platform/gl/gl.h"
#include "render/gl/texture.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "render/targets/zsys/manager.h"
#include "support/gl_context.h"

namespace {

using corvane::LogCapture;
using corvane::test::Rgba;
using corvane::th::zsys::CTarget;
using corvane::th::zsys::Manager;
using Rect = corvane::Target::e_output;

// True when any captured log line contains text anywhere in it.
bool logged(const std::string& text) {
  for (const auto& line : LogCapture::lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ZsysManager, PathsMakeTargets) {
  LogCapture::setCapturing(true);
  Manager manager(nullptr, "zsys");
  // start sets up the set list; the add below registers "left" from wall.cct at 1920 by 1080,
  // which the custom-target cases look up.
  ASSERT_TRUE(manager.start());
  ASSERT_NE(manager.setList(), nullptr);
  ASSERT_TRUE(manager.setList()->add(CTarget(nullptr, "left", 0, 0, 1920, 1080, "wall.cct")));

  const struct {
    const char* name;
    const wchar_t* path;
    bool taken;
    int outputs;
    Rect first;
    const char* targetName;
    const char* logLine;
  } cases[] = {
      {"display", L"$[zsys]/[display]/left/0,0,1920,1080", true, 1, {0, 0, 1920, 1080}, "left", "DISPLAY> "},
      {"display_without_size", L"$[zsys]/[display]/x/10,20", true, 0, {}, "x", nullptr},
      {"display_negative_x", L"$[zsys]/[display]/n/-1920,5,1920,1080", true, 1, {-1920, 5, 1920, 1080}, "n", nullptr},
      {"display_c_numbers", L"$[zsys]/[display]/c/ 7,+8,30px,40", true, 1, {7, 8, 30, 40}, "c", nullptr},
      {"display_overflow", L"$[zsys]/[display]/o/0,0,99999999999,1080", true, 0, {}, "o", "number out of range"},
      {"display_bare", L"$[zsys]/[display]", true, 0, {}, "", nullptr},
      {"custom", L"$[custom_target]/wall.cct/left", true, 1, {0, 0, 1920, 1080}, "left",
       "CUSTOM_TARGET> 0,0  1920x1080"},
      {"custom_unknown", L"$[custom_target]/wall.cct/nobody", true, 0, {}, "nobody", nullptr},
      {"case_of_display", L"$[zsys]/[DISPLAY]/a/0,0,1,1", false, 0, {}, nullptr, nullptr},
      {"case_of_zsys", L"$[ZSYS]/[display]/a/0,0,1,1", false, 0, {}, nullptr, nullptr},
      {"calibration_file", L"/data/wall.zwf", false, 0, {}, nullptr, nullptr},
      {"empty", L"", false, 0, {}, nullptr, nullptr},
  };
  // Every taken path must add exactly one child, and a refused one none, so the count is tracked
  // across cases.
  std::size_t children = manager.children().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::clear();
    corvane::Target* t = manager.createTarget(c.path);
    ASSERT_EQ(t != nullptr, c.taken);
    if (!t) {
      EXPECT_EQ(manager.children().size(), children);  // nothing made
      continue;
    }
    ++children;
    EXPECT_EQ(manager.children().size(), children);
    EXPECT_EQ(t->parent(), &manager);
    EXPECT_STREQ(t->typeName(), "class corvane::th::zsys::Target");
    EXPECT_STREQ(t->baseTypeName(), "class corvane::Target");
    EXPECT_EQ(nkx::jpath::getInt64(t->values(), "out-count", 0), c.outputs);
    // A target with no outputs compares equal to the zero rectangle {} for output 0.
    EXPECT_EQ(t->getOutput(0), c.first);
    EXPECT_EQ(nkx::jpath::getString(t->values(), "target-name", "?"), c.targetName);
    if (c.logLine) {
      EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    }
  }
  LogCapture::setCapturing(false);
}

// Fills a column-major matrix that maps pixel coordinates, with y pointing down, to clip space: x
// becomes 2x/w - 1 and y becomes 1 - 2y/h. For w = 96, x = 0 maps to -1 and x = 96 to 1.
void pixelMatrix(float m[16], float w, float h) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  m[0] = 2.0f / w;
  m[5] = -2.0f / h;
  m[10] = 1.0f;
  m[12] = -1.0f;
  m[13] = 1.0f;
  m[15] = 1.0f;
}

// A screen canvas as the screens leave it: a frame-buffer texture drawn
// with y pointing down, so the top of the picture (red) is the upper half
// of the frame buffer and the bottom (blue) the lower half.
nkx::gl::Texture screenCanvas(int w, int h) {
  nkx::gl::Texture t;
  t.create(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.id, 0);
  glEnable(GL_SCISSOR_TEST);
  // For h = 27, rows 13 to 26 (h - h/2 = 14 rows) are cleared red, and rows 0 to 12 blue.
  glScissor(0, h / 2, w, h - h / 2);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 0, w, h / 2);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  // Unbinding and deleting the frame buffer leaves the picture in the texture.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return t;
}

TEST(ZsysTarget, DisplayRegionShowsTheCanvasUprightAtItsPlace) {
  // Two 96 × 54 displays side by side; the output window covers both.
  constexpr int kW = 192, kH = 54;
  auto gl = corvane::test::GlContext::create(kW, kH);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  Manager manager(nullptr, "zsys");
  manager.start();
  // The path gives output x = 96, y = 0, 96 by 54.
  corvane::Target* right = manager.createTarget(L"$[zsys]/[display]/right/96,0,96,54");
  ASSERT_NE(right, nullptr);
  // The canvas is half the display size in each direction, so drawing it stretches it by two.
  const nkx::gl::Texture canvas = screenCanvas(48, 27);

  glViewport(0, 0, kW, kH);
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // As a screen presents: the viewport is the whole window, the matrix maps
  // the output's own size, the output rectangle in desktop pixels, flags 0.
  const Rect r = right->getOutput(0);
  float m[16];
  pixelMatrix(m, float(r.width), float(r.height));
  const float white[4] = {1, 1, 1, 1};
  void* context = corvane::platform::gl::currentContextHandle();
  ASSERT_TRUE(right->render(context, m, white, float(r.x), float(r.y), float(r.width), float(r.height), 0,
                            canvas.id, 0, 0));

  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
  const struct {
    int x, y;
    Rgba expected;
  } samples[] = {{100, 3, red},  {190, 24, red},  {100, 30, blue}, {190, 51, blue},
                 {5, 3, black},  {90, 27, black}, {5, 51, black}};
  for (const auto& s : samples) {
    EXPECT_EQ(gl->pixel(s.x, s.y), s.expected) << "at (" << s.x << "," << s.y << ")";
  }
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], kW);  // the caller's viewport is back
  EXPECT_EQ(viewport[3], kH);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Each GL context gets its own quad program.
  auto* zsys = static_cast<corvane::th::zsys::Target*>(right);
  EXPECT_EQ(zsys->programCount(), 1u);
  {
    // Creating the second context makes it current, so the render inside this scope builds that
    // context's own program.
    auto other = corvane::test::GlContext::create(kW, kH);
    ASSERT_TRUE(other) << corvane::test::GlContext::lastError();
    const nkx::gl::Texture otherCanvas = screenCanvas(48, 27);
    glViewport(0, 0, kW, kH);
    right->render(corvane::platform::gl::currentContextHandle(), m, white, 96, 0, 96, 54, 0, otherCanvas.id, 0, 0);
    EXPECT_EQ(other->pixel(100, 3), red);
  }
  EXPECT_EQ(zsys->programCount(), 2u);
}

}  // namespace
