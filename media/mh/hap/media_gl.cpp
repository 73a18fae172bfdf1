// The GL thread's side of a HAP media: ready frames uploaded as compressed
// textures, the frame of the media time chosen, the quad drawn.

#include <chrono>
#include <cmath>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "media/mh/hap/media.h"
#include "media/media_quad.h"
#include "media/mh/hap/media_manager.h"
#include "platform/gl/gl.h"

namespace corvane::mh::hap {

namespace hapdec = nkx::mm::hap;
namespace jp = nkx::jpath;
using nkx::mm::Frame;

namespace {

constexpr unsigned kDxt1Rgba = 0x83F1;  // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
constexpr unsigned kDxt5Rgba = 0x83F3;  // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT

// The block format a frame goes up in: the one its section reports, so that
// an alpha-only or BPTC frame is not read as DXT5; the table's when the
// decoder reported none.
unsigned uploadFormat(unsigned reported, unsigned table) {
  switch (reported) {
    case hapdec::kFormatRgbDxt1: return kDxt1Rgba;
    case hapdec::kFormatRgbaDxt5:
    case hapdec::kFormatYCoCgDxt5: return kDxt5Rgba;
    case hapdec::kFormatARgtc1:
    case hapdec::kFormatRgbaBptc: return reported;
    default: return table;
  }
}

void drainGlErrors() {
  // Bounded: a lost context keeps answering with an error.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace

void Media::upload(Frame& frame) {
  const auto started = std::chrono::steady_clock::now();
  const int width = getWidth();
  const int height = getHeight();
  if (frame.texture.id == 0 &&
      !frame.texture.create(width, height, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE)) {
    error("Cannot create texture {}x{}", width, height);
  }
  const MediaManager::e_tag* row = manager_ != nullptr ? manager_->findTag(codecTag_) : nullptr;
  if (frame.texture.id != 0 && row != nullptr) {
    const unsigned format = uploadFormat(static_cast<unsigned>(frame.dataFormat), row->format);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame.texture.id);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, frame.dataSize,
                           frame.data.empty() ? nullptr : frame.data.data());
    // An alpha-only frame holds its one channel in red: shown as grey.
    const bool single = format == hapdec::kFormatARgtc1;
    const GLint swizzle[4] = {GL_RED, single ? GL_RED : GL_GREEN, single ? GL_RED : GL_BLUE,
                              single ? GL_ONE : GL_ALPHA};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // Edge texels must not blend with the opposite edge when scaled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    frame.texture.internalFormat = format;
    drainGlErrors();
    glBindTexture(GL_TEXTURE_2D, 0);
    frame.uploadTime = std::chrono::duration<double, std::milli>(
                           std::chrono::steady_clock::now() - started).count();
  }
}

bool Media::gl_update(double time) {
  const double duration = jp::getDouble(values(), "source.duration", 0.0);
  const double offset = getTimeOffset();

  // Ready frames are gathered under the lock and uploaded outside it, so
  // the worker is not held up by the GPU. Only this thread moves frames out
  // of state 2, and their bytes stay as they are until then.
  std::vector<Frame*> ready;
  videoRing().forEach([&ready](Frame& f) {
    if (f.state == Frame::kReady) ready.push_back(&f);
  });
  for (Frame* frame : ready) {
    upload(*frame);
    videoRing().setState(*frame, Frame::kUploaded);
  }

  if (duration > 0.0) {
    double now = std::fmod(time - offset, duration);
    if (now < 0.0) now += duration;
    bool found = false;
    videoRing().forEach([this, now, &found](const Frame& f) {
      if (f.state == Frame::kUploaded && f.contains(now) && f.texture.id != 0) {
        currentTexture_ = f.texture.id;
        currentFormat_ = static_cast<unsigned>(f.dataFormat);
        found = true;
      }
    });
    if (!found && isPlaying()) {
      // Before its start, or past the end of a media that does not loop,
      // no frame is wanted.
      const double mediaTime = time - offset;
      const bool loops =
          jp::getBool(values(), "time.loop", false) || jp::getBool(values(), "freerun", false);
      if (mediaTime >= 0.0 && (loops || mediaTime < duration)) countLateFrame(mediaTime);
    }
  }
  return true;
}

void Media::countLateFrame(double mediaTime) {
  const double fps = getFps();
  if (!(fps > 0.0) || !std::isfinite(mediaTime)) return;
  // Numbered on the unwrapped time: the same frame of the next loop is
  // another frame.
  const double number = std::floor(mediaTime * fps);
  if (!(std::fabs(number) < 9.0e15)) return;
  const auto frame = static_cast<std::int64_t>(number);
  if (frame == lastLateFrame_) return;
  lastLateFrame_ = frame;
  lateFrames_.fetch_add(1, std::memory_order_relaxed);
}

bool Media::gl_draw(const float mvp[16], int, int, float alpha) {
  if (manager_ == nullptr || currentTexture_ == 0 || !(alpha > 0.0f) || mvp == nullptr) {
    return false;
  }
  const int width = getWidth();
  const int height = getHeight();
  if (width <= 0 || height <= 0) return false;

  const MediaManager::e_tag* row = manager_->findTag(codecTag_);
  if (row == nullptr) return true;
  // The shader follows the frame's own block data: "YCoCg" for HAP Q only.
  std::string shader = row->shader;
  if (currentFormat_ == hapdec::kFormatYCoCgDxt5) {
    shader = "YCoCg";
  } else if (currentFormat_ != 0) {
    shader = "norm";
  }
  nkx::glsl::Program* program = manager_->getShader(shader);
  if (program == nullptr || program->program() == 0) return true;

  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const e_crop c = crop();
  float uuv[8];
  cropCorners(c, w, h, c.overscanW / w, c.overscanH / h, uuv);
  drawMediaQuad(*program, currentTexture_, manager_->vertexArray(), mvp, alpha, uuv, mapping(), w,
                h);
  return true;
}

bool Media::on_gl_stop() {
  ScopeLog scope(this, "on_gl_stop()");
  videoRing().forEach([](Frame& f) {
    if (f.texture.id != 0) glDeleteTextures(1, &f.texture.id);
    f.texture.id = 0;
  });
  currentTexture_ = 0;
  currentFormat_ = 0;
  return true;
}

bool Media::releaseFrame(Frame& frame) {
  if (frame.state == Frame::kFree) return false;
  frame.shrink();
  if (frame.texture.id != 0) {
    // A deleted name may come back for another frame: never draw it again.
    if (frame.texture.id == currentTexture_) {
      currentTexture_ = 0;
      currentFormat_ = 0;
    }
    glDeleteTextures(1, &frame.texture.id);
    frame.texture.id = 0;
  }
  frame.t0 = frame.t1 = frame.loopT0 = frame.loopT1 = 0.0;
  frame.state = Frame::kFree;
  return true;
}

bool Media::releaseAudioFrame(Frame&) { return true; }

}  // namespace corvane::mh::hap
