#pragma once

// Physical memory of the machine, from /proc/meminfo.

#include <cstdint>

namespace corvane::player {

struct MemoryStatus {
  std::uint64_t availableBytes = 0;
  std::uint64_t totalBytes = 0;
};

// False (both 0) when /proc/meminfo cannot be read.
bool readMemoryStatus(MemoryStatus& out);

}  // namespace corvane::player
