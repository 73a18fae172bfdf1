#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gl/gl.h"

namespace nkx::glsl {

// A compiler or linker info log, split into lines with the driver's source
// and line numbers picked out, so messages can point at the offending line.
class InfoLog {
 public:
  enum Kind : int { kNone = 0, kError = 1, kWarning = 2 };

  struct Entry {
    std::string text;
    int source = 0;
    int line = 0;
    int kind = kNone;
  };

  // Only the first characters of a line are examined for its location and
  // kind; the entry keeps the whole line.
  static constexpr std::size_t kExaminedChars = 511;

  void clear();

  // Replaces the record with the parsed text. Only lines ended by a newline
  // become entries.
  void parse(std::string_view text);

  // Reads and parses the info log of a shader or program object (GL thread).
  // An object name of 0 or an empty log leaves the record empty.
  void readShader(GLuint shader);
  void readProgram(GLuint program);

  // Writes one line per entry: "     (  1) [0:  12] "text"".
  void write() const;

  const std::string& raw() const { return raw_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t count() const { return entries_.size(); }

  // Location and kind of one line (without its newline).
  static Entry parseLine(std::string_view line);

 private:
  std::string raw_;
  std::vector<Entry> entries_;
};

}  // namespace nkx::glsl
