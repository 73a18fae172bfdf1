/*
 * Keeps each process log line while alive, with the leading time field and trailing line ends
 * removed. The sink and the readers share a mutex, so they may run on different threads.
 */
#include "support/log_lines.h"

#include "foundation/nkx/log.h"

namespace corvane::test {

LogLines::LogLines() {
  nkx::log::open({}, [this](const char* line) {
    std::string s(line);
    // "%12.3f " comes first.
    const std::size_t start = s.find_first_not_of(' ');
    // Drops the leading padding and the first field: "    12.345 [ERROR] x\n" becomes "[ERROR] x".
    // A line with no space after its first field is kept whole.
    const std::size_t space = start == std::string::npos ? std::string::npos : s.find(' ', start);
    s = space == std::string::npos ? s : s.substr(space + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(s));
  });
}

LogLines::~LogLines() { nkx::log::close(); }

std::vector<std::string> LogLines::lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::size_t LogLines::count(std::string_view text) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t n = 0;
  for (const std::string& l : lines_)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

void LogLines::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.clear();
}

}  // namespace corvane::test
