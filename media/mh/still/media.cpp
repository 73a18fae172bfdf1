#include "media/mh/still/media.h"

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/video.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/mh/still/media_manager.h"
#include "media/mm/png/png_decode.h"
#include "platform/gl/gl.h"
#include "render/gl/jpeg.h"

namespace corvane::mh::still {

namespace jp = nkx::jpath;
using nkx::mm::Frame;

Media::Media(Obj* parent, std::string name, MediaManager* manager)
    : corvane::Media(parent, std::move(name)), manager_(manager) {}

Media::~Media() {
  // The worker calls decode and onCycle: it goes before the rest of this.
  stopWorker();
}

bool Media::MF_Load(const std::wstring& path, const json& settings) {
  const std::string utf8 = nkx::str::toUtf8(path);
  ScopeLog scope(this, "MF_Load({})", utf8);
  const json s = settings;
  Engine* engine = findEngine();

  const std::string ext = MediaManager::extensionOf(path);
  std::vector<std::uint8_t> file;
  nkx::fs::readFile(file, path);
  int channels = 0;
  if (ext == "png") {
    nkx::mm::png::e_info info;
    nkx::mm::png::decodePngToRgba(info, pixels_, file.data(), file.size());
    if (info.error != 0) return false;
    width_ = static_cast<int>(info.width);
    height_ = static_cast<int>(info.height);
    channels = 4;
    stride_ = static_cast<std::size_t>(width_) * 4;
  } else if (ext == "jpg" || ext == "jpeg") {
    // Grey pictures come as RGB and CMYK ones converted, so that every JPEG
    // has a texture format. The rows keep the decoder's padding to a
    // multiple of four pixels; the texture has the picture's own width.
    const nkx::gl::JpegImage image = nkx::gl::decodeJpegFromMemory(
        pixels_, file.data(), file.size(), nkx::gl::kJpegMaxDimension, nkx::gl::JpegColor::kRgb);
    if (image.pixels == nullptr) return false;
    width_ = image.imageWidth;
    height_ = image.height;
    channels = image.components;
    stride_ = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.components);
  } else {
    return false;
  }
  bitsPerPixel_ = 8 * channels;

  // "still.duration" of the video configuration (0 when it has none); 1
  // without an Engine.
  double stillDuration = 1.0;
  if (engine != nullptr) {
    const Config* config = getConfig(engine);
    const config::Video* video = config != nullptr ? config->getVideo() : nullptr;
    stillDuration = video != nullptr ? video->getDouble("still.duration", 0.0) : 0.0;
  }

  json& v = values();
  jp::set(v, "source-file", utf8);
  std::vector<std::wstring> parts;
  nkx::str::splitPath(path, parts);
  jp::set(v, "name", parts.empty() ? utf8 : nkx::str::toUtf8(parts.back()));
  jp::set(v, "duration", jp::getDouble(s, "duration", stillDuration));
  jp::set(v, "time-offset", jp::getDouble(s, "time-offset", 0.0));
  jp::set(v, "source.duration", stillDuration);
  jp::set(v, "crop.offset", 0);
  jp::set(v, "crop.duration", 1);
  jp::set(v, "video.width", width_);
  jp::set(v, "video.height", height_);
  jp::set(v, "video.bpp", bitsPerPixel_);
  jp::set(v, "video.ch_count", channels);
  jp::set(v, "video.fps", 30);
  jp::set(v, "video.tag", 0);
  jp::set(v, "use-video-buffers", false);
  jp::set(v, "use-audio-buffers", false);
  jp::set(v, "thumbnail", "cmd?req=thumbnail&path=" + utf8);
  if (engine != nullptr) jp::set(v, "media-info", engine->getMediaInfoText(path));
  return true;
}

bool Media::onCycle() { return true; }

int Media::decode(e_request&) { return 2; }

bool Media::makeTexture() {
  if (textureRefused_ || pixels_.empty()) return false;
  GLenum internal = 0;
  GLenum format = 0;
  switch (bitsPerPixel_) {
    case 24:
      internal = GL_RGB8;
      format = GL_RGB;
      break;
    case 32:
      internal = GL_RGBA8;
      format = GL_RGBA;
      break;
    default:
      textureRefused_ = true;
      return error("No texture format for {} bits per pixel", bitsPerPixel_);
  }
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (largest > 0 && (width_ > largest || height_ > largest)) {
    textureRefused_ = true;
    return error("Image size {}x{} is outside the texture limit {}", width_, height_, largest);
  }
  // The rows are uploaded as they lie, stride bytes apart: the texture
  // takes care of the unpack row length and alignment (1 for odd RGB rows).
  if (!texture_.create(width_, height_, internal, format, GL_UNSIGNED_BYTE, pixels_.data(), pixels_.size(),
                       stride_)) {
    textureRefused_ = true;
    return error("Cannot create texture {}x{}", width_, height_);
  }
  // Edge texels must not blend with the opposite edge when scaled.
  glBindTexture(GL_TEXTURE_2D, texture_.id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

bool Media::gl_update(double) {
  if (texture_.id == 0) makeTexture();
  currentTexture_ = texture_.id;
  return true;
}

bool Media::gl_draw(const float mvp[16], int, int, float alpha) {
  if (manager_ == nullptr || currentTexture_ == 0 || !(alpha > 0.0f) || mvp == nullptr) return false;
  nkx::glsl::Program* program = manager_->getShader("norm");
  if (program == nullptr || program->program() == 0) return true;
  manager_->drawTexture(*this, *program, currentTexture_, mvp, alpha);
  return true;
}

bool Media::on_gl_stop() {
  ScopeLog scope(this, "on_gl_stop()");
  if (texture_.id != 0) glDeleteTextures(1, &texture_.id);
  texture_.id = 0;
  currentTexture_ = 0;
  textureRefused_ = false;
  return true;
}

bool Media::releaseFrame(Frame& frame) {
  // A still has no rings; a frame handed here all the same gives up its
  // data and texture.
  if (frame.state == Frame::kFree) return false;
  frame.shrink();
  if (frame.texture.id != 0) glDeleteTextures(1, &frame.texture.id);
  frame.texture.id = 0;
  frame.state = Frame::kFree;
  return true;
}

bool Media::releaseAudioFrame(Frame&) { return true; }

}  // namespace corvane::mh::still
