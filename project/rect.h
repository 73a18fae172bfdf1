#pragma once

// Integer rectangle of the project model: the outputs of the system, the
// place of a screen among them, and a field on its screen's canvas.

#include <cstdint>

namespace corvane::project {

// Pixels, origin top left.
struct e_rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;

  bool operator==(const e_rect&) const = default;
};

}  // namespace corvane::project
