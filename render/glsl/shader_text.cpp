/*
 * Returns the held source, which std::string null-terminates, and reports its length capped at
 * INT_MAX when asked.
 */
#include "render/glsl/shader_text.h"

#include <climits>

namespace nkx::glsl {

const char* ShaderText::text(int* length) const {
  if (length != nullptr) {
    *length = source_.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                                 : static_cast<int>(source_.size());
  }
  return source_.c_str();
}

}  // namespace nkx::glsl
