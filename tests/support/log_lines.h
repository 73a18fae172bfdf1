#pragma once

// The process log's lines while one of these lives, without their time
// prefix and line end, for tests that check what was logged:
//
//   test::LogLines log;
//   ...
//   EXPECT_TRUE(log.has("[ERROR] FFmpeg : "));
//
// It opens the log with no file and closes it again at the end; tests that
// run an Engine sandbox use the sandbox's lines instead.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const;
  // Whether a line contains text; how many do.
  bool has(std::string_view text) const { return count(text) > 0; }
  std::size_t count(std::string_view text) const;
  void clear();

 private:
  mutable std::mutex lock_;  // guards lines_
  std::vector<std::string> lines_;
};

}  // namespace corvane::test
