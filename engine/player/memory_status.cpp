/*
 * Reads at most the first 64 lines of /proc/meminfo and converts the MemTotal and MemAvailable kB
 * values to bytes; success means only that MemTotal was found and nonzero.
 */
#include "engine/player/memory_status.h"

#include <charconv>
#include <fstream>
#include <string>

namespace corvane::player {

namespace {

// "MemTotal:       16318420 kB" -> bytes
std::uint64_t kibLine(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return 0;
  std::size_t i = line.find_first_not_of(' ', colon + 1);
  if (i == std::string::npos) return 0;
  std::uint64_t kib = 0;
  // Parsing stops at the first non-digit and a value that does not parse leaves 0; "16318420 kB"
  // gives 16318420 * 1024 bytes.
  std::from_chars(line.data() + i, line.data() + line.size(), kib);
  return kib * 1024;
}

}  // namespace

bool readMemoryStatus(MemoryStatus& out) {
  out = {};
  std::ifstream in("/proc/meminfo");
  std::string line;
  for (int n = 0; n < 64 && std::getline(in, line); ++n) {
    if (line.starts_with("MemTotal:")) out.totalBytes = kibLine(line);
    if (line.starts_with("MemAvailable:")) out.availableBytes = kibLine(line);
  }
  return out.totalBytes != 0;
}

}  // namespace corvane::player
