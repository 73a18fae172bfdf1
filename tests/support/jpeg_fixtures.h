#pragma once

// JPEG fixtures written with libjpeg at test time.
//
//   const auto jpeg = test::encodeJpeg(33, 17, 3, rgbRows);
//
// pixels holds height rows of width x components bytes: grey (1), RGB (3)
// or CMYK (4; written with an Adobe marker, so by the convention of the
// files that carry one the values are the inverted inks).

#include <cstdint>
#include <vector>

namespace corvane::test {

std::vector<std::uint8_t> encodeJpeg(int width, int height, int components,
                                     const std::vector<std::uint8_t>& pixels, int quality = 95);

// A picture of one colour (components values) over the whole frame.
std::vector<std::uint8_t> solidJpeg(int width, int height, const std::vector<std::uint8_t>& colour,
                                    int quality = 95);

}  // namespace corvane::test
