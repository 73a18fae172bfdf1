#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl.h"

#include "foundation/nkx/log.h"
#include "render/glsl/info_log.h"
#include "render/glsl/shader.h"

namespace nkx::glsl {

// A GL program built from shader stages given as source text. Plain uniform
// locations are cached at link time so draws make no location queries.
// GL thread only, except destruction: that makes no GL call, because
// programs are also destroyed off the GL thread (their GL objects stay).
class Program : public nkx::log::Obj {
 public:
  Program() = default;
  ~Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const char* className() const override { return "nkx::glsl::Program"; }

  // Appends a stage (nothing is compiled yet). Always true.
  bool addShader(const std::string& source, GLenum stage);

  // Compiles every stage, links, fills the uniform cache.
  bool Link();

  // -1 while the program is not linked (so glUniform calls are ignored
  // rather than hitting location 0 of whatever program is bound); otherwise
  // the cached location, asking GL once for names not in the cache.
  GLint getUniformLocation(const char* name);

  GLuint program() const { return program_; }
  GLuint vertexArray() const { return vertexArray_; }
  const std::vector<std::unique_ptr<Shader>>& shaders() const { return shaders_; }
  const InfoLog& linkLog() const { return linkLog_; }
  std::size_t cachedUniformCount() const { return uniforms_.size(); }

  // Textured quad (render/gl/quad.cpp): adds the quad stages and links.
  bool buildQuadShader();
  // Draws a texture into the rectangle (x, y, width, height) under mvp.
  // flags: 1 cover, 2 fixed scale, 4 flip x, 8 flip y, 16 nearest,
  // 32 stretch (no aspect), 64 mosaic. color may be null (keeps the last).
  bool drawQuad(GLuint texture, const float mvp[16], float x, float y, float width, float height,
                int flags, float scale, const float color[4], float op);

 private:
  std::vector<std::unique_ptr<Shader>> shaders_;
  InfoLog linkLog_;
  GLuint program_ = 0;
  std::map<std::string, GLint, std::less<>> uniforms_;
  GLuint vertexArray_ = 0;
};

}  // namespace nkx::glsl
