/*
 * Media of this frame format built on hap::Media. On the worker, decodeFrameData unwraps each
 * packet into the frame's data and keeps it only when its size matches. On the GL thread, the
 * first gl_update makes a decompressor sized to the media. upload then decodes each frame's data
 * and copies the output into the frame's own texture, which gl_draw draws with the manager's
 * "norm" program. on_gl_stop releases the decompressor's GL names.
 */
#include "media/mh/notchlc/media.h"

#include <algorithm>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/mh/notchlc/media_manager.h"
#include "media/mm/notchlc/notchlc_frame.h"
#include "platform/gl/gl.h"

namespace corvane::mh::notchLC {

namespace jp = nkx::jpath;
namespace nlc = nkx::mm::notchlc;
using nkx::mm::Frame;

Media::Media(Obj* parent, std::string name, MediaManager* manager)
    : hap::Media(parent, std::move(name), manager) {}

// Stopping the worker first means no frame is written while the members are destroyed.
Media::~Media() {
  // GL names can only go on the GL thread (on_gl_stop); a decompressor left
  // here has lost its context with the GL thread.
  stopWorker();
}

void Media::logLength() {
  log("Media Length={:.2f} s", jp::getDouble(values(), "source.duration", 0.0));
}

void Media::decodeFrameData(Frame& frame, const AVPacket& packet, const e_snapshot& snap) {
  frame.dataSize = 0;
  frame.dataFormat = 0;
  // A negative height is clamped to 0; a room of 0 reserves nothing, and the frame is left with
  // dataSize 0.
  const std::size_t room = nlc::frameRoom(snap.width, std::max(snap.height, 0));
  std::uint8_t* out = room > 0 ? frame.reserve(room) : nullptr;
  if (out == nullptr || packet.data == nullptr || packet.size <= 0) return;
  const std::size_t length =
      nlc::unwrapPacket(packet.data, static_cast<std::size_t>(packet.size), out, room);
  // A frame of another size would be decoded into pictures of the wrong shape.
  if (length == 0 || !nlc::sizeMatches(out, length, snap.width, snap.height)) return;
  // dataSize is set only on success, so every early return leaves the frame with no data, and
  // upload skips such frames.
  frame.dataSize = static_cast<std::int32_t>(length);
}

bool Media::gl_update(double time) {
  if (!decompressor_) {
    // Made on the GL thread because its programs and images need the context; its size is fixed by
    // the width and height seen at this first update.
    decompressor_ = std::make_unique<NotchLCDecompressorGPU_OpenGL>();
    decompressor_->build();
    decompressor_->initTextures(getWidth(), getHeight());
  }
  return hap::Media::gl_update(time);
}

void Media::upload(Frame& frame) {
  const int width = getWidth();
  const int height = getHeight();
  // Each frame's texture is made once and reused for later frames.
  if (frame.texture.id == 0 &&
      !frame.texture.create(width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
    error("Cannot create texture {}x{}", width, height);
  }
  if (!decompressor_) return;
  decompressor_->bindImages();
  // Images are rebound even when the frame carries no data; only the decode and the copy are
  // skipped.
  if (frame.dataSize <= 0) return;
  if (!decompressor_->DecodeGPUStep(frame.data.data(), static_cast<std::size_t>(frame.dataSize))) {
    error("Decompress({})", jp::getString(values(), "source-file", ""));
    return;
  }
  if (frame.texture.id != 0) {
    // The whole picture is copied; the sizes agree because decodeFrameData kept only data that
    // matches the snapshot's size.
    glCopyImageSubData(decompressor_->outputTexture(), GL_TEXTURE_2D, 0, 0, 0, 0,
                       frame.texture.id, GL_TEXTURE_2D, 0, 0, 0, 0, width, height, 1);
  }
}

bool Media::gl_draw(const float mvp[16], int, int, float alpha) {
  if (manager() == nullptr || currentTexture() == 0 || !(alpha > 0.0f) || mvp == nullptr) {
    return false;
  }
  if (getWidth() <= 0 || getHeight() <= 0) return false;
  nkx::glsl::Program* program = manager()->getShader("norm");
  if (program == nullptr || program->program() == 0) return true;
  manager()->drawTexture(*this, *program, currentTexture(), mvp, alpha);
  return true;
}

bool Media::on_gl_stop() {
  const bool stopped = hap::Media::on_gl_stop();
  // Released here on the GL thread, because the destructor cannot free GL names.
  if (decompressor_) decompressor_->release();
  decompressor_.reset();
  return stopped;
}

}  // namespace corvane::mh::notchLC
