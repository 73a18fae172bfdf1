#pragma once

// The box around output rectangles given as "ox", "oy", "ow", "oh" members
// (display entries, the system's output list).

#include <cstdint>

#include <nlohmann/json.hpp>

namespace corvane::project {

struct e_output_bounds {
  bool any = false;
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;

  // Grows the box to cover the element's rectangle.
  void add(const nlohmann::json& element);
};

}  // namespace corvane::project
