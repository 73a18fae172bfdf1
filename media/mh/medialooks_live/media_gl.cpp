// A live feed on the GL thread: the newest capture buffer uploaded into the
// media's texture (made anew when the refreshed size changes), and the
// quad drawn with the program of the pixel format.

#include <cmath>

#include "foundation/nkx/jpath.h"
#include "media/media_quad.h"
#include "media/mh/medialooks_live/media.h"
#include "media/mh/medialooks_live/media_manager.h"
#include "platform/gl/gl.h"

namespace corvane::mh::medialooks_live {

namespace mf = platform::mformats;
namespace jp = nkx::jpath;
using nkx::mm::Frame;

namespace {

bool isPacked422(std::uint32_t fcc) {
  return fcc == mf::eMFCC_YUY2 || fcc == mf::eMFCC_HDYC || fcc == mf::eMFCC_UYVY;
}

}  // namespace

bool Media::gl_update(double) {
  // What the worker's last refresh found goes into the values here, on the
  // thread that owns the tree; the values the worker reads are copied back.
  json& v = values();
  if (refreshed_.exchange(false)) {
    jp::set(v, "video.width", refreshedW_.load());
    jp::set(v, "video.height", refreshedH_.load());
    jp::set(v, "crop.duration", jp::getDouble(v, "duration", 0.0));
  }
  copySettings();

  const int w = jp::getInt(v, "video.width");
  const int h = jp::getInt(v, "video.height");
  if (w != texture_.width || h != texture_.height) {
    mf::M_AV_PROPS p;
    {
      std::lock_guard guard(propsLock_);
      p = props_;
    }
    const int tw = p.vidProps.nWidth;
    const int th = std::abs(p.vidProps.nHeight);
    if (tw > 0 && th > 0) {
      const bool yuv = isPacked422(fcc_.load());
      if (!texture_.create(tw, th, yuv ? GL_RG8 : GL_RGB8, yuv ? GL_RG : GL_BGR,
                           GL_UNSIGNED_BYTE)) {
        error("Cannot create texture {}x{}", tw, th);
      }
      fcc_.store(yuv ? mf::eMFCC_HDYC : mf::eMFCC_RGB24);
      uploadedSeq_ = 0;
      textureFilled_ = false;
    }
  }

  int entry = -1;
  {
    std::lock_guard guard(bufferLock_);
    if (newest_ >= 0 && newestSeq_ != uploadedSeq_) {
      entry = newest_;
      uploading_ = entry;
      uploadedSeq_ = newestSeq_;
    }
  }
  if (entry >= 0) {
    const e_buffer& b = buffers_[static_cast<std::size_t>(entry)];
    // After a format change a buffer may still hold the old format: only a
    // buffer of the texture's size and kind, holding every row, goes up,
    // its rows as far apart as its own bytes say.
    const bool yuvTexture = texture_.format == GL_RG;
    if (texture_.id != 0 && b.bytes > 0 && b.width == texture_.width &&
        b.height == texture_.height && isPacked422(b.fcc) == yuvTexture) {
      const std::size_t stride = b.bytes / static_cast<std::size_t>(b.height);
      if (texture_.upload(b.data.data(), b.bytes, stride)) textureFilled_ = true;
    }
    std::lock_guard guard(bufferLock_);
    uploading_ = -1;
  }
  // A texture made anew holds no picture until its first upload.
  currentTexture_ = textureFilled_ ? texture_.id : 0;
  return true;
}

bool Media::gl_draw(const float mvp[16], int width, int height, float alpha) {
  if (manager_ == nullptr || currentTexture_ == 0 || !(alpha > 0.0f) || mvp == nullptr ||
      width < 0 || height < 0) {
    return false;
  }
  // An NDI source shows nothing until its line is found.
  if (isNdi() && !lineSelected_.load()) return false;
  const float w = static_cast<float>(getWidth());
  const float h = static_cast<float>(getHeight());
  nkx::glsl::Program* program = manager_->getProgram(fcc_.load());
  if (program == nullptr || program->program() == 0 || !(w > 0.0f) || !(h > 0.0f)) return true;
  float uuv[8];
  cropCorners(crop(), w, h, 1.0f, 1.0f, uuv);
  drawMediaQuad(*program, currentTexture_, manager_->vertexArray(), mvp, alpha, uuv, mapping(), w,
                h);
  return true;
}

bool Media::on_gl_stop() {
  ScopeLog scope(this, "on_gl_stop()");
  deleteRingTextures(videoRing());
  // The feed's own texture goes too; a new start makes it again.
  if (texture_.id != 0) glDeleteTextures(1, &texture_.id);
  texture_ = nkx::gl::Texture{};
  textureFilled_ = false;
  currentTexture_ = 0;
  uploadedSeq_ = 0;
  return true;
}

bool Media::releaseFrame(Frame& frame) {
  if (frame.state == Frame::kFree) return false;
  frame.shrink();
  if (frame.texture.id != 0) {
    glDeleteTextures(1, &frame.texture.id);
    frame.texture.id = 0;
  }
  frame.t0 = frame.t1 = frame.loopT0 = frame.loopT1 = 0.0;
  frame.state = Frame::kFree;
  return true;
}

}  // namespace corvane::mh::medialooks_live
