/*
 * Registers the HAP handler. start fills a table that maps four-character codec tags to a shader
 * name and a GL compressed format, and gl_start records the driver's largest texture side.
 * createMedia builds a Media only for an existing ".mov" file whose first video stream's tag
 * begins with "hap" in any case. Media look rows up with findTag and programs with getShader,
 * which hands cachedShader a builder for "norm" or "YCoCg" and null for any other name. The table
 * is empty until start has run.
 */
#include "media/mh/hap/media_manager.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "foundation/nkx/str.h"
#include "media/mh/hap/media.h"
#include "media/mm/ffmpeg/file.h"
#include "media/mm/ffmpeg/video_stream.h"
#include "platform/gl/gl.h"

namespace corvane::mh::hap {

namespace {

// The first character goes in the lowest byte: for "Hap1", 'H' fills bits 0 to 7 and '1' fills
// bits 24 to 31, the layout findTag expects.
constexpr std::uint32_t fourcc(const char (&tag)[5]) {
  return std::uint32_t(std::uint8_t(tag[0])) | std::uint32_t(std::uint8_t(tag[1])) << 8 |
         std::uint32_t(std::uint8_t(tag[2])) << 16 | std::uint32_t(std::uint8_t(tag[3])) << 24;
}

constexpr unsigned kDxt1Rgba = 0x83F1;  // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
constexpr unsigned kDxt5Rgba = 0x83F3;  // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
constexpr unsigned kRgtc1 = 0x8DBB;     // GL_COMPRESSED_RED_RGTC1
constexpr unsigned kBptc = 0x8E8C;      // GL_COMPRESSED_RGBA_BPTC_UNORM

// Only the first three characters are compared. A shorter tag stops at its terminator before
// reading further, so "ha" is false and "HAP5" is true.
bool startsWithHap(const char* tag) {
  if (tag == nullptr) return false;
  const char hap[] = "hap";
  for (int i = 0; i < 3; ++i) {
    if (tag[i] == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(tag[i])) != hap[i]) return false;
  }
  return true;
}

}  // namespace

MediaManager::MediaManager(Obj* parent, std::string name)
    : corvane::MediaManager(parent, std::move(name)) {}

bool MediaManager::start() {
  ScopeLog scope(this, "start()");
  // Cleared first so that a repeated start refills the table.
  tags_.clear();
  // Alpha-only (RGTC1) and BPTC frames keep their own block format and the
  // plain shader; "YCoCg" is for HAP Q alone.
  tags_[fourcc("Hap1")] = {"norm", kDxt1Rgba};
  tags_[fourcc("Hap5")] = {"norm", kDxt5Rgba};
  tags_[fourcc("HapY")] = {"YCoCg", kDxt5Rgba};
  tags_[fourcc("HapM")] = {"YCoCg", kDxt5Rgba};
  tags_[fourcc("HapA")] = {"norm", kRgtc1};
  tags_[fourcc("Hap7")] = {"norm", kBptc};
  return true;
}

bool MediaManager::gl_start() {
  const bool made = corvane::MediaManager::gl_start();
  GLint largest = 0;
  // setMaxTextureSize ignores a value that is not positive, so if the query leaves largest at 0
  // the earlier limit (16384 by default) stays.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  setMaxTextureSize(largest);
  return made;
}

const MediaManager::e_tag* MediaManager::findTag(std::uint32_t tag) const {
  const auto found = tags_.find(tag);
  return found != tags_.end() ? &found->second : nullptr;
}

bool MediaManager::movieWithTag(const std::wstring& path, bool (*accepts)(const char* tag)) {
  const std::filesystem::path file(nkx::str::toUtf8(path));
  std::error_code ec;
  // A failed existence check counts as a missing file.
  if (!std::filesystem::exists(file, ec) || ec) return false;
  // The extension is lowered first, so ".MOV" passes. Any other extension is refused before the
  // file is opened.
  if (nkx::str::toLower(file.extension().string()) != ".mov") return false;
  nkx::mm::ffmpeg::File probe;
  if (!probe.open(file, false)) return false;
  // Only the first video stream counts: a track behind another video track
  // is not played.
  const nkx::mm::ffmpeg::VideoStream* video = probe.getVideoStream();
  return video != nullptr && accepts(video->tag());
}

corvane::Media* MediaManager::createMedia(const std::wstring& path, const json& settings,
                                          Obj* owner, std::int64_t index) {
  if (!movieWithTag(path, startsWithHap)) return nullptr;
  return placeAndLoad<Media>(path, settings, owner, index, true, this);
}

const char* MediaManager::yCoCgFragmentShader() {
  // The blue channel sets the scale: a blue of 0 gives 1 and a blue of 1 gives 255/8 + 1 = 32.875.
  // The output alpha is always 1.
  return R"(#version 330 core
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;
uniform sampler2D stex;
in vec2 uv;
out vec4 fragColor;
void main() {
  // Texel (Co, Cg, scale, Y).
  vec4 t = texture(stex, uv);
  float scale = t.z * (255.0 / 8.0) + 1.0;
  float co = (t.x - 0.50196078431373) / scale;
  float cg = (t.y - 0.50196078431373) / scale;
  float y = t.w;
  fragColor = vec4(y + co - cg, y + cg, y - co - cg, 1.0) * color * op;
}
)";
}

nkx::glsl::Program* MediaManager::getShader(const std::string& name) {
  return cachedShader(name, [&name]() -> std::unique_ptr<nkx::glsl::Program> {
    if (name == "norm") return buildShader(quadVertexShader(), normFragmentShader());
    if (name == "YCoCg") return buildShader(quadVertexShader(), yCoCgFragmentShader());
    return nullptr;
  });
}

}  // namespace corvane::mh::hap
