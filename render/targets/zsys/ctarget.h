#pragma once

#include <cstdint>
#include <string>

#include "foundation/obj.h"

namespace corvane::th::zsys {

// One custom target: a named rectangle of the output space (desktop pixels)
// kept in a set file. Its key everywhere is the full name
// "<set file name>/<name>".
class CTarget : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::th::zsys::CTarget", "class corvane::Obj")

  // set may be null for a description made outside the tree.
  CTarget(Obj* set, std::string name, std::int32_t x, std::int32_t y, std::int32_t w,
          std::int32_t h, std::string setFileName);

  std::string getFullName() const { return setFileName + "/" + name(); }

  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::string setFileName;  // with extension
};

}  // namespace corvane::th::zsys
