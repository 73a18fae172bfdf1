#pragma once

#include "platform/gl/egl_context.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

// A headless OpenGL 4.3 compatibility context (Mesa's surfaceless EGL with a
// pbuffer of the given size), current on the thread that made it, with the GL
// entry points loaded. For tests that draw and read pixels back:
//
//   auto gl = test::GlContext::create(64, 32);
//   ASSERT_TRUE(gl) << test::GlContext::lastError();
//   glClearColor(1, 0, 0, 1); glClear(GL_COLOR_BUFFER_BIT);
//   EXPECT_EQ(gl->pixel(3, 4), (test::Rgba{255, 0, 0, 255}));
//
// Include "platform/gl/gl.h" for the GL calls. Independent of DISPLAY.
using Rgba = std::array<uint8_t, 4>;

class GlContext {
 public:
  // Creates the context and makes it current; nullptr on failure (reason in
  // lastError()).
  static std::unique_ptr<GlContext> create(int width, int height);
  static std::string lastError();

  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Reads the default frame buffer (or the bound read frame buffer) after
  // glFinish. Rows are top-down: row 0 is the top of the picture, so (x, y) are
  // window coordinates with y growing downwards.
  std::vector<uint8_t> readPixels() const;       // width*height*4 bytes, RGBA
  Rgba pixel(int x, int y) const;                // one pixel, y from the top

  // Makes the context current again (after a test switched threads or contexts).
  bool makeCurrent();
  platform::gl::EglContext& context() { return *context_; }

 private:
  GlContext(std::unique_ptr<platform::gl::EglContext> context, int width, int height);

  std::unique_ptr<platform::gl::EglContext> context_;
  int width_;
  int height_;
};

}  // namespace corvane::test
