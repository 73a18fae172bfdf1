#pragma once

// What the media pixel tests draw into: an RGBA frame buffer of its own
// (bound for drawing and reading, the viewport set to it) and the matrix
// that maps a w x h quad onto all of it, row 0 at the top.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gl/gl.h"

namespace corvane::test {

inline void pixelMatrix(float m[16], int w, int h) {
  std::fill(m, m + 16, 0.0f);
  m[0] = 2.0f / static_cast<float>(w);
  m[5] = -2.0f / static_cast<float>(h);
  m[10] = 1.0f;
  m[12] = -1.0f;
  m[13] = 1.0f;
  m[15] = 1.0f;
}

class FrameBuffer {
 public:
  FrameBuffer(int w, int h) : width_(w), height_(h) {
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
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  bool complete() const { return complete_; }

  // Its pixels as RGBA bytes after glFinish, row 0 at the top.
  std::vector<std::uint8_t> read() const {
    glFinish();
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    std::vector<std::uint8_t> bottomUp(row * static_cast<std::size_t>(height_));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<std::uint8_t> out(bottomUp.size());
    for (int y = 0; y < height_; ++y) {
      std::copy_n(bottomUp.begin() + static_cast<std::ptrdiff_t>(row * (height_ - 1 - y)), row,
                  out.begin() + static_cast<std::ptrdiff_t>(row * y));
    }
    return out;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  GLuint texture_ = 0;
  GLuint fbo_ = 0;
  bool complete_ = false;
};

}  // namespace corvane::test
