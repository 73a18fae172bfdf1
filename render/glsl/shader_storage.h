#pragma once

#include <string>

#include "foundation/nkx/log.h"

namespace nkx::glsl {

// A source of shader text.
class ShaderStorage : public nkx::log::Obj {
 public:
  virtual ~ShaderStorage() = default;

  // Called before the storage is destroyed.
  virtual void release() = 0;
  // The null-terminated source; its length in *length when asked.
  virtual const char* text(int* length) const = 0;
  // A file name or description shown in messages.
  virtual std::string name() const = 0;

 protected:
  ShaderStorage() = default;
};

}  // namespace nkx::glsl
