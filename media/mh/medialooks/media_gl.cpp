// The GL thread's side of a general file media: kit frames uploaded into
// their textures (the plane's own row length and size checked against the
// texture), the frame of the media time chosen, the quad drawn.

#include <cmath>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "media/media_quad.h"
#include "media/mh/medialooks/media.h"
#include "media/mh/medialooks/media_manager.h"
#include "platform/gl/gl.h"

namespace corvane::mh::medialooks {

namespace com = platform::com;
namespace mf = platform::mformats;
namespace jp = nkx::jpath;
using nkx::mm::Frame;

void Media::uploadFrame(Frame& frame) {
  auto* kit = static_cast<mf::IMFFrame*>(frame.sourceObject);
  mf::MF_VID_PTR video;
  if (com::FAILED(kit->MFVideoGetBytesEx(&video)) || video.lpVideoPlanes[0] == nullptr) return;
  const bool packed422 = props_.vidProps.fccType == mf::eMFCC_HDYC;
  const int width = props_.vidProps.nWidth;
  const int height = std::abs(props_.vidProps.nHeight);
  if (frame.texture.id == 0 &&
      !frame.texture.create(width, height, packed422 ? GL_RG8 : GL_RGBA8,
                            packed422 ? GL_RG : GL_BGRA, GL_UNSIGNED_BYTE)) {
    error("Cannot create texture {}x{}", width, height);
  }
  if (frame.texture.id != 0) {
    // Rows as far apart as the kit says, and no more rows than it holds:
    // the texture refuses a plane that is shorter than the picture.
    const int rowBytes = video.cbVideoRowBytes[0];
    const int rows = video.szVideoPlanes[0];
    if (rowBytes <= 0 || rows <= 0 ||
        !frame.texture.upload(video.lpVideoPlanes[0],
                              static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows),
                              static_cast<std::size_t>(rowBytes))) {
      error("Cannot upload frame {}x{} (rows of {} bytes, {} rows)", width, height, rowBytes, rows);
    }
    glBindTexture(GL_TEXTURE_2D, frame.texture.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

bool Media::gl_update(double time) {
  // Frames holding a kit frame are gathered under the lock and uploaded
  // outside it, so the worker is not held up by the GPU. Only this thread
  // takes such frames out of state 1, and the worker never touches them.
  std::vector<Frame*> waiting;
  videoRing().forEach([&waiting](Frame& f) {
    if (f.state == Frame::kTaken && f.sourceObject != nullptr) waiting.push_back(&f);
  });
  for (Frame* frame : waiting) {
    uploadFrame(*frame);
    static_cast<mf::IMFFrame*>(frame->sourceObject)->Release();
    {
      std::lock_guard<std::mutex> guard(videoRing().mutex());
      frame->sourceObject = nullptr;
      frame->state = Frame::kUploaded;
    }
  }

  const double d = jp::getDouble(values(), "source.duration", 0.0);
  if (d > 0.0) {
    double now = std::fmod(time - getTimeOffset(), d);
    if (now < 0.0) now += d;
    videoRing().forEach([this, now](const Frame& f) {
      if (f.state == Frame::kUploaded && f.contains(now)) currentTexture_ = f.texture.id;
    });
  }
  return true;
}

bool Media::gl_draw(const float mvp[16], int width, int height, float alpha) {
  if (manager_ == nullptr || currentTexture_ == 0 || !(alpha > 0.0f) || mvp == nullptr ||
      width < 0 || height < 0) {
    return false;
  }
  const float w = static_cast<float>(getWidth());
  const float h = static_cast<float>(getHeight());
  nkx::glsl::Program* program = manager_->getProgram(shaderName_);
  if (program == nullptr || program->program() == 0 || !(w > 0.0f) || !(h > 0.0f)) return true;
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
  return true;
}

bool Media::releaseFrame(Frame& frame) {
  if (frame.state == Frame::kFree) return false;
  if (auto* kit = static_cast<mf::IMFFrame*>(frame.sourceObject)) kit->Release();
  frame.sourceObject = nullptr;
  if (frame.texture.id != 0) {
    // A deleted name may come back for another frame: never draw it again.
    if (frame.texture.id == currentTexture_) currentTexture_ = 0;
    glDeleteTextures(1, &frame.texture.id);
    frame.texture.id = 0;
  }
  frame.state = Frame::kFree;
  return true;
}

}  // namespace corvane::mh::medialooks
