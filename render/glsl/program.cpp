/*
 * Builds a GL program from queued stages. addShader only records the source. Link compiles every
 * stage and links them, then caches the location of each uniform that lies outside a block.
 * getUniformLocation reads that cache and adds any names it misses. A failed Link logs the linker
 * entries and each stage's storage name, and leaves no program.
 */
#include "render/glsl/program.h"

#include <string_view>

#include "render/glsl/shader_text.h"

namespace nkx::glsl {

bool Program::addShader(const std::string& source, GLenum stage) {
  std::unique_ptr<ShaderStorage> storage;
  // A stage of 0 gets no storage, so its Shader cannot compile and the next Link fails.
  if (stage != 0) storage = std::make_unique<ShaderText>(source);
  shaders_.push_back(std::make_unique<Shader>(stage, std::move(storage)));
  return true;
}

bool Program::Link() {
  uniforms_.clear();
  linkLog_.clear();
  // The old program and cache are dropped first, so a failed relink leaves program() at 0 and
  // every uniform lookup at -1.
  if (program_ != 0) {
    glDeleteProgram(program_);
    program_ = 0;
  }
  if (shaders_.empty()) return false;

  std::size_t compiled = 0;
  for (auto& shader : shaders_) {
    if (shader->compile()) ++compiled;
  }
  if (compiled < shaders_.size()) {
    nkx::log::error("Program::Link> Not all shaders compiled");
    return false;
  }

  const GLuint program = glCreateProgram();
  if (program == 0) {
    nkx::log::error("Program::Link> glCreateProgram()");
    return false;
  }
  for (auto& shader : shaders_) glAttachShader(program, shader->shader());
  glLinkProgram(program);
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);

  if (status == GL_TRUE) {
    program_ = program;
    uniforms_.clear();
    GLint count = 0;
    glGetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    const GLenum props[4] = {GL_NAME_LENGTH, GL_TYPE, GL_LOCATION, GL_BLOCK_INDEX};
    for (GLint i = 0; i < count; ++i) {
      GLint values[4] = {0, 0, -1, -1};
      glGetProgramResourceiv(program, GL_UNIFORM, static_cast<GLuint>(i), 4, props, 4, nullptr,
                             values);
      // Block members (block index not -1) and nameless entries are skipped; the name length
      // counts the null, hence the extra byte.
      if (values[3] != -1 || values[0] <= 0) continue;
      std::string name(static_cast<std::size_t>(values[0]) + 1, '\0');
      GLsizei got = 0;
      glGetProgramResourceName(program, GL_UNIFORM, static_cast<GLuint>(i), values[0] + 1, &got,
                               name.data());
      name.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
      uniforms_[name] = values[2];
    }
    return true;
  }

  linkLog_.readProgram(program);
  nkx::log::error("Program::Link: (%d)", static_cast<int>(shaders_.size()));
  linkLog_.write();
  glDeleteProgram(program);
  nkx::log::error("Link failed");
  for (auto& shader : shaders_) {
    const ShaderStorage* storage = shader->storage();
    const std::string name = storage != nullptr ? storage->name() : "<<no-storage>>";
    nkx::log::print("        Sh(%s)", name.c_str());
  }
  return false;
}

GLint Program::getUniformLocation(const char* name) {
  if (program_ == 0 || name == nullptr) return -1;
  const std::string_view key(name);
  if (auto it = uniforms_.find(key); it != uniforms_.end()) return it->second;
  const GLint location = glGetUniformLocation(program_, name);
  // Misses are cached too, including -1 for names GL does not know, so each unknown name costs one
  // query.
  uniforms_.emplace(std::string(key), location);
  return location;
}

}  // namespace nkx::glsl
