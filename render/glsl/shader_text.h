/*
 * Shader storage that holds its source text in memory. release does nothing and name is empty, so
 * compile messages show an empty file.
 */
#pragma once

#include <string>

#include "render/glsl/shader_storage.h"

namespace nkx::glsl {

// Shader source built into the program.
class ShaderText : public ShaderStorage {
 public:
  explicit ShaderText(std::string source) : source_(std::move(source)) {}

  const char* className() const override { return "nkx::glsl::Text"; }
  void release() override {}
  const char* text(int* length) const override;
  std::string name() const override { return {}; }

 private:
  std::string source_;
};

}  // namespace nkx::glsl
