#pragma once

// The captured log lines: the last lines of the model log (corvane::logLine),
// oldest first, for the diagnostics overlay. Off until switched on; a ring of
// kCapacity lines, so a long run does not grow it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class LogCapture {
 public:
  static constexpr std::size_t kCapacity = 1000;

  static void setCapturing(bool on);
  static bool capturing();

  // Appends one line while capturing is on (the oldest line goes when full).
  static void append(std::string_view line);

  // A copy of the kept lines, oldest first.
  static std::vector<std::string> lines();
  // Lines appended since the start of the process (also those dropped).
  static std::uint64_t appendedCount();
  static void clear();
};

}  // namespace corvane
