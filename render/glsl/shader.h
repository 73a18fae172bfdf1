#pragma once

#include <memory>

#include "platform/gl/gl.h"

#include "foundation/nkx/log.h"
#include "render/glsl/info_log.h"
#include "render/glsl/shader_storage.h"

namespace nkx::glsl {

// One stage of a program. Owns its source; the GL shader object is not
// deleted on destruction (shaders may die off the GL thread).
class Shader : public nkx::log::Obj {
 public:
  // A stage of 0 means none and takes no storage.
  Shader(GLenum stage, std::unique_ptr<ShaderStorage> storage);
  ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  const char* className() const override { return "nkx::glsl::Shader"; }

  // Compiles the stage (GL thread). On failure the parsed log is written
  // and kept until the next compile.
  bool compile();

  GLuint shader() const { return shader_; }
  GLenum stage() const { return stage_; }
  const ShaderStorage* storage() const { return storage_.get(); }
  const InfoLog* compileLog() const { return compileLog_.get(); }

  // "Vertex", "Fragment", ...; "None" for 0 and for unknown stages.
  static const char* stageName(GLenum stage);

 private:
  GLuint shader_ = 0;
  GLenum stage_ = 0;
  std::unique_ptr<ShaderStorage> storage_;
  std::unique_ptr<InfoLog> compileLog_;
};

}  // namespace nkx::glsl
