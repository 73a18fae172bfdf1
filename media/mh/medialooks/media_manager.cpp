/*
 * Starts the media kit for a thread, makes file media only for paths that exist, and builds the
 * two quad programs by name. startKit sets FFmpeg's log bridge before COM, so it is installed even
 * when COM fails. createMedia and makeAudioOverlay both make a Media. The overlay has a null
 * manager, so its gl_draw returns false before drawing anything. getShader hands each build to
 * cachedShader; an unknown name builds nothing.
 */
#include "media/mh/medialooks/media_manager.h"

#include <filesystem>
#include <system_error>

#include "foundation/nkx/fs.h"
#include "media/mh/medialooks/media.h"
#include "media/mm/ffmpeg/log_bridge.h"
#include "platform/com/com.h"

namespace corvane::mh::medialooks {

namespace com = platform::com;

bool startKit(const Obj& owner) {
  nkx::mm::ffmpeg::installLogBridge();
  // COM is set up for the calling thread only; a failure is logged through Obj::error and its
  // result returned.
  const com::HRESULT hr = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
  if (com::FAILED(hr)) {
    return Obj::error(&owner, "Can't initialize COM (err={:X})", static_cast<std::uint32_t>(hr));
  }
  return true;
}

std::unique_ptr<corvane::Media> makeAudioOverlay(corvane::Media* owner) {
  return std::make_unique<Media>(owner, "audio-overlay", nullptr);
}

MediaManager::MediaManager(Obj* parent, std::string name)
    : corvane::MediaManager(parent, std::move(name)) {}

bool MediaManager::start() { return startKit(*this); }

corvane::Media* MediaManager::createMedia(const std::wstring& path, const json& settings,
                                          Obj* owner, std::int64_t index) {
  std::error_code ec;
  // The error_code overload does not throw: an unreadable path and a missing file both give null.
  const bool exists = std::filesystem::exists(nkx::fs::toPath(path), ec);
  if (ec || !exists) return nullptr;
  return placeAndLoad<Media>(path, settings, owner, index, false, this);
}

const char* MediaManager::rgb32FragmentShader() {
  return R"(#version 430 core
uniform sampler2D stex;
uniform float op = 1.0;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
in vec2 uv;
out vec4 fragColor;
void main() {
  fragColor = vec4(texture(stex, uv).rgb, 1.0) * color;
}
)";
}

// For a pixel at column x, the texel at x rounded down to even gives U, and the next texel gives
// V. An odd x takes its Y from the V texel. For example, pixel 5 reads U from texel 4 and V and Y
// from texel 5.
const char* MediaManager::hdycFragmentShader() {
  // Texels hold (U or V, Y) pairs: U Y0 | V Y1 for each two pixels.
  return R"(#version 430 core
uniform sampler2D stex;
uniform float op = 1.0;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
in vec2 uv;
out vec4 fragColor;
const mat3 co_mat = mat3(1.0, 0.0, 1.13983, 1.0, -0.39465, -0.58060, 1.0, 2.03211, 0.0);
void main() {
  vec2 ts = vec2(textureSize(stex, 0));
  ivec2 tp = ivec2(int(ts.x * mod(uv.x, 1.0)), int(ts.y * mod(uv.y, 1.0)));
  vec4 tu = texelFetch(stex, ivec2(tp.x & ~1, tp.y), 0);
  vec4 tv = texelFetch(stex, ivec2((tp.x & ~1) + 1, tp.y), 0);
  float y = (tp.x & 1) != 0 ? tv.y : tu.y;
  vec3 yuv = vec3(y, tu.x - 0.5, tv.x - 0.5);
  fragColor = vec4(yuv * co_mat, 1.0) * color;
}
)";
}

nkx::glsl::Program* MediaManager::getShader(const std::string& name) {
  // The builder handles only the two known names; any other name yields null.
  return cachedShader(name, [&name]() -> std::unique_ptr<nkx::glsl::Program> {
    if (name == "eMFCC_HDYC") return buildShader(quadVertexShader(), hdycFragmentShader());
    if (name == "eMFCC_RGB32") return buildShader(quadVertexShader(), rgb32FragmentShader());
    return nullptr;
  });
}

}  // namespace corvane::mh::medialooks
