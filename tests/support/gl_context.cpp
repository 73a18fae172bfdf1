/*
 * Wraps an EGL context for tests. create() builds it, makes it current, loads the GL entry points
 * and sets the viewport, and stops at the first step that fails. The failure text goes into a
 * process-wide string behind a mutex, which lastError() returns. Reads call glFinish first and
 * turn GL's bottom-up rows into top-down ones.
 */
#include "gl_context.h"

#include "platform/gl/gl.h"
#include "platform/gl/gl_loader.h"

#include <algorithm>
#include <mutex>

namespace corvane::test {

namespace {
std::mutex errorMutex;  // guards lastErrorText
std::string lastErrorText;

void setError(std::string text) {
  std::lock_guard lock(errorMutex);
  lastErrorText = std::move(text);
}
}  // namespace

std::string GlContext::lastError() {
  std::lock_guard lock(errorMutex);
  return lastErrorText;
}

std::unique_ptr<GlContext> GlContext::create(int width, int height) {
  std::string error;
  platform::gl::SurfaceTarget target;
  target.width = width;
  target.height = height;
  auto context = platform::gl::EglContext::create(target, error);
  if (!context) {
    setError(error);
    return nullptr;
  }
  if (!context->makeCurrent()) {
    setError(context->lastError());
    return nullptr;
  }
  if (!platform::gl::loadGlEntryPoints(error)) {
    setError(error);
    return nullptr;
  }
  glViewport(0, 0, width, height);
  return std::unique_ptr<GlContext>(new GlContext(std::move(context), width, height));
}

GlContext::GlContext(std::unique_ptr<platform::gl::EglContext> context, int width, int height)
    : context_(std::move(context)), width_(width), height_(height) {}

GlContext::~GlContext() {
  if (context_->isCurrent()) context_->releaseCurrent();
}

bool GlContext::makeCurrent() { return context_->makeCurrent(); }

std::vector<uint8_t> GlContext::readPixels() const {
  const size_t w = static_cast<size_t>(width_);
  const size_t h = static_cast<size_t>(height_);
  std::vector<uint8_t> bottomUp(w * h * 4);
  glFinish();
  // A pack alignment of 1 makes each row exactly width*4 bytes with no padding, matching the
  // buffer size computed above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<uint8_t> topDown(bottomUp.size());
  // Result row r copies GL row h-1-r: for a height of 32, result row 0 is GL row 31.
  for (size_t row = 0; row < h; ++row)
    std::copy_n(bottomUp.data() + (h - 1 - row) * w * 4, w * 4, topDown.data() + row * w * 4);
  return topDown;
}

Rgba GlContext::pixel(int x, int y) const {
  Rgba out{};
  // Out-of-range coordinates return all zeros without touching GL.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return out;
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The same flip for one pixel: y=4 in a 32-high context reads GL row 27.
  glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

}  // namespace corvane::test
