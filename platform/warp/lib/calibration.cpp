/*
 * Reads the calibration files named in a comma-separated list into one record per output. Each
 * file is read whole and split into trimmed lines without comments, and each line into
 * blank-separated words. parseCalibration expects a "zwf 1" header, then output blocks whose rect,
 * grid and optional black lines may come in any order up to end. readGrid takes the grid's numbers
 * from as many lines as it needs. Numbers go through from_chars, so the locale plays no part,
 * every count and value is range-checked, and any failure leaves the output list empty.
 */
#include "platform/warp/lib/calibration.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace zwb {
namespace {

// Line breaks are not blanks here: Lines splits on '\n' first, and a '\r' left before it is
// trimmed away.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The text's words, line by line, comments and empty lines left out.
class Lines {
 public:
  // Keeps a reference, so the text must outlive the Lines.
  explicit Lines(const std::string& text) : text_(text) {}

  // The next line with content, trimmed; false at the end.
  bool next(std::string_view& line) {
    while (pos_ < text_.size()) {
      // A last line without '\n' runs to the end of the text; pos_ then passes size() and the loop
      // ends.
      const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
      line = trim(std::string_view(text_).substr(pos_, end - pos_));
      pos_ = end + 1;
      // Only a '#' at the start of a trimmed line makes a comment; one later in the line stays
      // part of it.
      if (!line.empty() && line.front() != '#') return true;
    }
    return false;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

// Words of a line, separated by blanks.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}

  bool next(std::string_view& word) {
    rest_ = trim(rest_);
    if (rest_.empty()) return false;
    std::size_t n = 0;
    while (n < rest_.size() && !isBlank(rest_[n])) ++n;
    word = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  bool done() const { return trim(rest_).empty(); }
  std::string_view rest() const { return trim(rest_); }

 private:
  std::string_view rest_;
};

bool toFloat(std::string_view word, float& out) {
  const char* end = word.data() + word.size();
  // from_chars refuses a leading '+' and the check on ptr refuses trailing bytes; "inf" and "nan"
  // parse but isfinite turns them away.
  const auto r = std::from_chars(word.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

bool toInt(std::string_view word, std::int64_t& out) {
  const char* begin = word.data();
  const char* end = begin + word.size();
  // One leading '+' is skipped because from_chars for integers accepts only '-'.
  if (begin != end && *begin == '+') ++begin;
  const auto r = std::from_chars(begin, end, out);
  return r.ec == std::errc() && r.ptr == end;
}

bool intIn(Words& words, std::int64_t low, std::int64_t high, std::int32_t& out) {
  std::string_view w;
  std::int64_t v = 0;
  // The range is checked on the 64-bit value before narrowing, so the cast cannot wrap for ranges
  // within int32.
  if (!words.next(w) || !toInt(w, v) || v < low || v > high) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool floatIn(Words& words, float low, float high, float& out) {
  std::string_view w;
  return words.next(w) && toFloat(w, out) && out >= low && out <= high;
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// The grid's triples, which may span any number of lines.
bool readGrid(Lines& lines, e_calibration_output& out) {
  // Example: "grid 3 2" needs 6 points, that is 18 numbers, top row first.
  const std::size_t points = static_cast<std::size_t>(out.columns) * static_cast<std::size_t>(out.rows);
  out.grid.clear();
  out.grid.reserve(points);
  std::string_view line;
  float values[3] = {0, 0, 0};
  int have = 0;
  while (out.grid.size() < points) {
    if (!lines.next(line)) return false;
    Words words(line);
    std::string_view w;
    while (words.next(w)) {
      // A number past the last point fails the grid even on the same line, so the next keyword has
      // to start a new line.
      if (out.grid.size() >= points || !toFloat(w, values[have])) return false;
      if (++have < 3) continue;
      have = 0;
      // u and v may lie from -1 to 2, beyond the unit square; blend must lie from 0 to 1.
      if (values[0] < -1 || values[0] > 2 || values[1] < -1 || values[1] > 2 || values[2] < 0 || values[2] > 1)
        return false;
      out.grid.push_back({values[0], values[1], values[2]});
    }
  }
  return have == 0;
}

}  // namespace

ZWB_ERROR parseCalibration(const std::string& text, int fileIndex, std::vector<e_calibration_output>& outputs) {
  Lines lines(text);
  std::string_view line;
  // The header must be exactly "zwf 1" after trimming; anything else, an empty file included, is
  // kErrorFormat.
  if (!lines.next(line) || line != "zwf 1") return kErrorFormat;
  int inFile = 0;
  while (lines.next(line)) {
    Words words(line);
    std::string_view keyword;
    words.next(keyword);
    // The name is the rest of the line after "output", trimmed, so it may hold inner blanks but no
    // tabs or other control bytes.
    if (keyword != "output" || !validName(words.rest())) return kErrorFormat;
    // outputs also holds the outputs of earlier files, so this limit is on the whole list, not on
    // one file.
    if (outputs.size() >= kMaxOutputs) return kErrorFormat;
    e_calibration_output out;
    out.name = std::string(words.rest());
    out.fileIndex = fileIndex;
    // fileOutput numbers the outputs within this file from 0, while fileIndex numbers the file
    // within the list.
    out.fileOutput = inFile++;
    bool rect = false, grid = false, black = false, ended = false;
    while (!ended && lines.next(line)) {
      Words w(line);
      std::string_view key;
      w.next(key);
      // Each of rect, grid and black may appear once, in any order; a repeat falls through to the
      // last branch and fails. Example: "rect 0 0 1920 1080".
      if (key == "rect" && !rect) {
        rect = intIn(w, -1000000, 1000000, out.x) && intIn(w, -1000000, 1000000, out.y) &&
               intIn(w, 1, 65535, out.width) && intIn(w, 1, 65535, out.height) && w.done();
        if (!rect) return kErrorFormat;
      } else if (key == "grid" && !grid) {
        std::int32_t c = 0, r = 0;
        // Sides of at least 2 keep the mesh builder's divisions by columns - 1 and rows - 1 away
        // from zero.
        if (!intIn(w, 2, kMaxGridSide, c) || !intIn(w, 2, kMaxGridSide, r) || !w.done()) return kErrorFormat;
        if (static_cast<std::size_t>(c) * static_cast<std::size_t>(r) > kMaxGridPoints) return kErrorFormat;
        out.columns = c;
        out.rows = r;
        if (!readGrid(lines, out)) return kErrorFormat;
        grid = true;
      } else if (key == "black" && !black) {
        if (!floatIn(w, 0, 1, out.black) || !w.done()) return kErrorFormat;
        black = true;
      } else if (key == "end" && w.done()) {
        ended = true;
      } else {
        return kErrorFormat;
      }
    }
    // black is optional and stays 0; a file ending before end, or a block without rect or grid,
    // fails.
    if (!ended || !rect || !grid) return kErrorFormat;
    outputs.push_back(std::move(out));
  }
  return kOk;
}

ZWB_ERROR readCalibrationList(const std::string& list, std::vector<e_calibration_output>& outputs) {
  outputs.clear();
  if (list.empty()) return kErrorParameter;
  std::size_t start = 0;
  int fileIndex = 0;
  ZWB_ERROR result = kOk;
  // start passes size() only after the last entry, the one with no comma after it.
  while (result == kOk && start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string path = list.substr(start, comma - start);
    start = comma + 1;
    // An empty entry, from a leading, trailing or doubled comma, is a parameter error.
    if (path.empty()) {
      result = kErrorParameter;
      break;
    }
    if (static_cast<std::size_t>(fileIndex) >= kMaxFiles) {
      result = kErrorFormat;
      break;
    }
    struct stat st {};
    // stat follows links; only a regular file passes, so directories, pipes and devices are
    // refused before any read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      result = kErrorFile;
      break;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
      result = kErrorFormat;
      break;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    // Reading exactly the stat size fails on a file that has shrunk since, which gives kErrorFile.
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
      result = kErrorFile;
      break;
    }
    // A file that grew since the stat is cut where the stat saw it end,
    // which the format check then refuses unless it is whole.
    result = parseCalibration(text, fileIndex++, outputs);
  }
  // The outputs of files that parsed before the failing one are dropped too.
  if (result != kOk) outputs.clear();
  return result;
}

}  // namespace zwb
