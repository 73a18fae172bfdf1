#pragma once

// corvane::mh::still::Media: one still image (PNG or JPEG). The file is read
// and decoded once, in MF_Load, into 8-bit pixels that are kept for the
// media's life; on the GL thread they become one texture (RGB8 or RGBA8),
// made again after on_gl_stop, drawn with the manager's "norm" program. No
// rings, no decode work, no sound.
//
// Threads: MF_Load where the media is loaded; gl_update, gl_draw and
// on_gl_stop on the GL thread. The pixels are written by MF_Load only and
// read by gl_update afterwards.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/media.h"
#include "render/gl/texture.h"

namespace corvane::mh::still {

class MediaManager;

class Media : public corvane::Media {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::still::Media", "class corvane::Media")

  Media(Obj* parent, std::string name, MediaManager* manager = nullptr);
  ~Media() override;

  bool MF_Load(const std::wstring& path, const json& settings) override;
  bool onCycle() override;
  bool gl_update(double time) override;
  bool gl_draw(const float mvp[16], int width, int height, float alpha) override;
  bool on_gl_stop() override;
  // Always 2: the image is already there.
  int decode(e_request& request) override;
  bool releaseFrame(nkx::mm::Frame& frame) override;
  bool releaseAudioFrame(nkx::mm::Frame& frame) override;

  MediaManager* manager() const { return manager_; }
  // The decoded rows (RGBA for PNG, RGB for JPEG), stride() bytes apart.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::size_t stride() const { return stride_; }
  // GL thread: the texture, and the name gl_draw draws (0: none).
  const nkx::gl::Texture& texture() const { return texture_; }
  unsigned currentTexture() const { return currentTexture_; }

 private:
  // The texture from the kept pixels (GL thread); false when it cannot be
  // made, which is said once until the next on_gl_stop.
  bool makeTexture();

  MediaManager* manager_ = nullptr;
  std::vector<std::uint8_t> pixels_;
  std::size_t stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;

  // GL thread.
  nkx::gl::Texture texture_;
  unsigned currentTexture_ = 0;
  bool textureRefused_ = false;
};

}  // namespace corvane::mh::still
