/*
 * The base manager gives each handler a GL-thread vertex array, a draw helper and a per-manager
 * shader cache. Its start, update and stop hooks succeed without doing anything, and its
 * createMedia accepts no path. gl_start has to run before drawTexture, because drawTexture draws
 * with the vertex array that gl_start made. getShader passes cachedShader a build step that knows
 * only "norm", and a subclass can pass its own build step.
 */
#include "media/media_manager.h"

#include "media/media_quad.h"
#include "platform/gl/gl.h"

namespace corvane {

bool MediaManager::start() { return true; }

bool MediaManager::reserved() { return true; }

bool MediaManager::gl_start() {
  ScopeLog scope(this, "gl_start()");
  // A repeated gl_start keeps the name it already has; it returns false only when the driver gave
  // back 0.
  if (vao_ == 0) glGenVertexArrays(1, &vao_);
  return vao_ != 0;
}

bool MediaManager::update(double) { return true; }

bool MediaManager::gl_stop() { return true; }

Media* MediaManager::createMedia(const std::wstring&, const json&, Obj*, std::int64_t) {
  return nullptr;
}

void MediaManager::drawTexture(const Media& media, nkx::glsl::Program& program, unsigned texture,
                               const float mvp[16], float alpha) const {
  const Media::e_crop c = media.crop();
  const float w = static_cast<float>(media.getWidth());
  const float h = static_cast<float>(media.getHeight());
  float uuv[8];
  // The overscan goes in as a scale on the texture coordinates. With overscanW equal to w (say
  // both 1920) the scale is 1, so a crop from x 0 to 1920 spans u 0 to 1.
  cropCorners(c, w, h, c.overscanW / w, c.overscanH / h, uuv);
  drawMediaQuad(program, texture, vao_, mvp, alpha, uuv, media.mapping(), w, h);
}

// ---- shaders -------------------------------------------------------------------

const char* MediaManager::quadVertexShader() {
  return R"(#version 430 core
uniform mat4 mvp = mat4(1.0);
uniform vec2 size = vec2(100.0, 100.0);
uniform vec2 pos = vec2(0.0, 0.0);
uniform vec2 uuv[4];
out vec2 uv;
void main() {
  // Triangle strip corners (0,0), (1,0), (0,1), (1,1): no vertex buffer.
  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  gl_Position = mvp * vec4(pos + corner * size, 0.0, 1.0);
  uv = uuv[gl_VertexID & 3];
}
)";
}

const char* MediaManager::normFragmentShader() {
  return R"(#version 330 core
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;
uniform sampler2D stex;
in vec2 uv;
out vec4 fragColor;
void main() {
  fragColor = texture(stex, uv) * color * op;
}
)";
}

std::unique_ptr<nkx::glsl::Program> MediaManager::buildShader(const char* vertex,
                                                               const char* fragment) {
  auto program = std::make_unique<nkx::glsl::Program>();
  program->addShader(vertex, GL_VERTEX_SHADER);
  program->addShader(fragment, GL_FRAGMENT_SHADER);
  program->Link();
  return program;
}

nkx::glsl::Program* MediaManager::cachedShader(
    const std::string& name, const std::function<std::unique_ptr<nkx::glsl::Program>()>& build) {
  for (const e_shader& entry : shaders_) {
    if (entry.name == name) return entry.program.get();
  }
  // A build that fails stays recorded as none: it is not retried per frame.
  std::unique_ptr<nkx::glsl::Program> program = build ? build() : nullptr;
  shaders_.push_back({name, std::move(program)});
  // A later push may reallocate the vector, but it only moves the unique_ptrs, so a program
  // pointer handed out earlier still points at the same program.
  return shaders_.back().program.get();
}

nkx::glsl::Program* MediaManager::getShader(const std::string& name) {
  return cachedShader(name, [&name]() -> std::unique_ptr<nkx::glsl::Program> {
    if (name == "norm") return buildShader(quadVertexShader(), normFragmentShader());
    return nullptr;
  });
}

}  // namespace corvane
