#pragma once

// Cuts the bytes of a TCP control connection into command lines. A line
// ends at CR; of the bytes before it only printable ASCII (0x20..0x7F) is
// kept, so LF and other control bytes vanish. A line that grows past the
// maximum before its CR is dropped whole, up to and including that CR.

#include <cstddef>
#include <string>

namespace corvane::comm {

class TcpLineReader {
 public:
  explicit TcpLineReader(std::size_t maxLine) : maxLine_(maxLine) {}

  // Takes n bytes; calls onLine(line, overlong) for every CR among them,
  // with the line before it ("" and overlong true for a dropped one). When
  // onLine returns false the bytes after that CR are not looked at and
  // feed returns false.
  template <typename OnLine>
  bool feed(const char* data, std::size_t n, OnLine&& onLine) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char b = static_cast<unsigned char>(data[i]);
      if (b == 0x0D) {
        const bool overlong = overlong_;
        overlong_ = false;
        const bool keep = onLine(static_cast<const std::string&>(line_), overlong);
        line_.clear();
        if (!keep) return false;
      } else if (b >= 0x20 && b <= 0x7F && !overlong_) {
        if (line_.size() >= maxLine_) {
          overlong_ = true;
          line_.clear();
          line_.shrink_to_fit();
        } else {
          line_.push_back(static_cast<char>(b));
        }
      }
    }
    return true;
  }

 private:
  std::size_t maxLine_;
  std::string line_;
  bool overlong_ = false;  // the current line passed maxLine_: dropped up to its CR
};

}  // namespace corvane::comm
