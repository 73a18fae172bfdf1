// TCP control input over arbitrary bytes, delivered whole and in small
// pieces: the lines cut from it, their comma-separated pieces and the
// numbers read from each piece. Every line is printable ASCII within the
// cap, and the pieces cut the same lines however the bytes arrive.
// fuzz-sources: engine/control/control_numbers.cpp foundation/nkx/str.cpp foundation/nkx/utf.cpp
// fuzz-options: -max_len=20000
#include "engine/control/control_numbers.h"
#include "engine/control/tcp_line.h"
#include "foundation/nkx/str.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Small enough that the fuzzer meets it often.
constexpr std::size_t kMaxLine = 64;

std::vector<std::string> linesOf(const uint8_t* data, size_t size, size_t chunk) {
  corvane::comm::TcpLineReader reader(kMaxLine);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < size; pos += chunk) {
    const size_t n = chunk < size - pos ? chunk : size - pos;
    reader.feed(reinterpret_cast<const char*>(data) + pos, n, [&](const std::string& line, bool overlong) {
      if (line.size() > kMaxLine || (overlong && !line.empty())) std::abort();
      for (unsigned char c : line)
        if (c < 0x20 || c > 0x7F) std::abort();
      lines.push_back(overlong ? std::string("\x01") : line);
      return line != "exit";
    });
    if (!lines.empty() && lines.back() == "exit") break;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> whole = linesOf(data, size, size);
  if (linesOf(data, size, 3) != whole) std::abort();

  volatile std::int64_t sink = 0;
  for (const std::string& line : whole) {
    std::vector<std::string> pieces;
    nkx::str::split(line, pieces, ',');
    for (const std::string& p : pieces) {
      const float f = corvane::comm::readFloat(p);
      if (std::isfinite(f)) sink = sink + corvane::comm::truncToInt(f);
      sink = sink + corvane::comm::readInt(p);
    }
  }
  (void)sink;
  return 0;
}
