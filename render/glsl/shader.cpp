/*
 * Compiles one program stage from its storage's text. compile drops any earlier GL shader and log,
 * then creates and compiles a fresh object. On success it keeps the object; on failure it reads,
 * writes and keeps the parsed log, and deletes the object. The destructor only calls release on
 * the storage.
 */
#include "render/glsl/shader.h"

namespace nkx::glsl {

Shader::Shader(GLenum stage, std::unique_ptr<ShaderStorage> storage)
    : stage_(stage), storage_(stage != 0 ? std::move(storage) : nullptr) {}

Shader::~Shader() {
  if (storage_) storage_->release();
}

const char* Shader::stageName(GLenum stage) {
  switch (stage) {
    case GL_VERTEX_SHADER: return "Vertex";
    case GL_FRAGMENT_SHADER: return "Fragment";
    case GL_GEOMETRY_SHADER: return "Geometry";
    case GL_TESS_CONTROL_SHADER: return "Tessellation Control";
    case GL_TESS_EVALUATION_SHADER: return "Tessellation Evaluation";
    case GL_COMPUTE_SHADER: return "Compute";
    default: return "None";
  }
}

bool Shader::compile() {
  // Clearing first means a failed recompile leaves shader() at 0 and only the new log.
  compileLog_.reset();
  if (shader_ != 0) {
    glDeleteShader(shader_);
    shader_ = 0;
  }
  if (!storage_ || stage_ == 0) return false;
  // The length is not asked for and glShaderSource gets null lengths, so the text must be
  // null-terminated.
  const char* text = storage_->text(nullptr);
  if (text == nullptr) return false;

  const GLuint shader = glCreateShader(stage_);
  if (shader == 0) return false;
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == GL_TRUE) {
    shader_ = shader;
    return true;
  }

  compileLog_ = std::make_unique<InfoLog>();
  compileLog_->readShader(shader);
  const std::string file = storage_->name();
  nkx::log::error("Compile (%s) (file=%s)", stageName(stage_), file.c_str());
  compileLog_->write();
  glDeleteShader(shader);
  return false;
}

}  // namespace nkx::glsl
