/*
 * Builds a custom target description, storing its rectangle and set file name as given, with no
 * check of the values.
 */
#include "render/targets/zsys/ctarget.h"

#include <utility>

namespace corvane::th::zsys {

CTarget::CTarget(Obj* set, std::string name, std::int32_t x_, std::int32_t y_, std::int32_t w_,
                 std::int32_t h_, std::string setFileName_)
    : Obj(set, std::move(name)), x(x_), y(y_), w(w_), h(h_), setFileName(std::move(setFileName_)) {}

}  // namespace corvane::th::zsys
