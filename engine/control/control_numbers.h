#pragma once

// Number reading for the control protocols: what C's atof/atoi accept, but
// without undefined behaviour for texts out of range. Callers drop values
// that are not finite.

#include <cstdint>
#include <string>

namespace corvane::comm {

// Leading blanks, then the longest number prefix strtod reads ("" and
// garbage give 0; "nan" and "inf" come back as such), narrowed to float
// (values past the float range become infinite).
float readFloat(const std::string& text);
// Leading blanks, a sign and digits; 0 without digits; saturates at the
// int32 range.
std::int32_t readInt(const std::string& text);
// Truncation toward zero, saturating at the int32 range; NaN gives 0.
std::int32_t truncToInt(double v);

}  // namespace corvane::comm
