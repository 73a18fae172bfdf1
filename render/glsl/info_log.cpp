/*
 * Turns a GL compiler or linker log into one entry per newline-ended line. parseLine finds the
 * number pair around a line's first parenthesis, and whether "error" or "warning" comes first
 * after it. readShader and readProgram fetch the driver's log and hand it to parse. clear empties
 * both the raw text and the entries, and each read or parse starts with it, so a record never
 * mixes two logs.
 */
#include "render/glsl/info_log.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "foundation/nkx/log.h"

namespace nkx::glsl {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The integer made of the digits that end just before pos (0 when none).
int digitsBefore(std::string_view s, std::size_t pos, std::size_t* start) {
  // Walks left over digits from pos; start gets the first digit's index, equal to pos when there
  // are none. For "0:12(" with pos 4 it returns 12 and start 2.
  std::size_t b = pos;
  while (b > 0 && isDigit(s[b - 1])) --b;
  *start = b;
  int value = 0;
  // A digit run too long for an int leaves value at 0, since from_chars writes nothing when out of
  // range.
  if (b < pos) std::from_chars(s.data() + b, s.data() + pos, value);
  return value;
}

bool containsNoCase(std::string_view hay, std::string_view needle, std::size_t* at) {
  // Compares case-insensitively through unsigned char, as tolower requires; *at is left untouched
  // when there is no match.
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  if (it == hay.end()) return false;
  *at = static_cast<std::size_t>(it - hay.begin());
  return true;
}

}  // namespace

void InfoLog::clear() {
  raw_.clear();
  entries_.clear();
}

InfoLog::Entry InfoLog::parseLine(std::string_view line) {
  Entry e;
  e.text = std::string(line);
  const std::string_view s = line.substr(0, std::min(line.size(), kExaminedChars));
  const std::size_t open = s.find('(');
  if (open == std::string_view::npos) return e;

  std::size_t numStart = 0;
  const int beforeParen = digitsBefore(s, open, &numStart);
  std::size_t restFrom = open + 1;
  const std::size_t close = s.find(')', open + 1);
  if (numStart > 0 && s[numStart - 1] == ':' && numStart < open) {
    // Mesa writes "source:line(column)".
    std::size_t sourceStart = 0;
    e.source = digitsBefore(s, numStart - 1, &sourceStart);
    e.line = beforeParen;
  } else {
    e.source = beforeParen;
    if (close != std::string_view::npos) {
      std::string_view inner = s.substr(open + 1, close - open - 1);
      int value = 0;
      std::from_chars(inner.data(), inner.data() + inner.size(), value);
      e.line = value;
    }
  }
  if (close != std::string_view::npos) restFrom = close + 1;

  const std::string_view rest = s.substr(restFrom);
  std::size_t errAt = 0, warnAt = 0;
  const bool hasErr = containsNoCase(rest, "error", &errAt);
  const bool hasWarn = containsNoCase(rest, "warning", &warnAt);
  // When both words appear, the earlier one decides the kind, so "warning: ... error" counts as a
  // warning.
  if (hasErr && (!hasWarn || errAt < warnAt)) {
    e.kind = kError;
  } else if (hasWarn) {
    e.kind = kWarning;
  }
  return e;
}

void InfoLog::parse(std::string_view text) {
  clear();
  raw_ = std::string(text);
  // The newline count is exactly the number of entries the loop will add.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  entries_.reserve(lines);
  std::size_t from = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) break;  // a last line without newline is not recorded
    const std::string_view line = text.substr(from, nl - from);
    // An empty line still gets a blank entry, so the n-th entry is always the n-th line of the
    // log.
    if (line.empty()) {
      entries_.push_back(Entry{});
    } else {
      entries_.push_back(parseLine(line));
    }
    from = nl + 1;
  }
}

void InfoLog::readShader(GLuint shader) {
  clear();
  if (shader == 0) return;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length includes the terminating null, so 1 or less means an empty log.
  if (length <= 1) return;
  std::string buf(static_cast<std::size_t>(length) + 1, '\0');
  GLsizei got = 0;
  glGetShaderInfoLog(shader, length, &got, buf.data());
  // got excludes the null; clamping keeps a bad count from growing the buffer or going negative.
  buf.resize(static_cast<std::size_t>(std::clamp<GLsizei>(got, 0, length)));
  parse(buf);
}

void InfoLog::readProgram(GLuint program) {
  clear();
  if (program == 0) return;
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) return;
  std::string buf(static_cast<std::size_t>(length) + 1, '\0');
  GLsizei got = 0;
  glGetProgramInfoLog(program, length, &got, buf.data());
  buf.resize(static_cast<std::size_t>(std::clamp<GLsizei>(got, 0, length)));
  parse(buf);
}

void InfoLog::write() const {
  int i = 1;
  for (const Entry& e : entries_) {
    // Entries are numbered from 1, with source and line as parsed; both are 0 for a line that had
    // no location.
    nkx::log::print("     (%3d) [%d:%4d] \"%s\"", i++, e.source, e.line, e.text.c_str());
  }
}

}  // namespace nkx::glsl
