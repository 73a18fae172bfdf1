#pragma once

// A throw-away folder tree for one Engine, and the log lines it writes.
//
//   <root>/documents        the Documents folder
//   <root>/documents/Corvane2   the work folder
//   <root>/run              the current folder while the sandbox lives,
//                           with an empty deploy/ folder
//
// The process log is opened with a sink that keeps every line; it is closed
// again, the previous current folder restored and the tree removed when the
// sandbox goes.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

class EngineSandbox {
 public:
  EngineSandbox();
  ~EngineSandbox();
  EngineSandbox(const EngineSandbox&) = delete;
  EngineSandbox& operator=(const EngineSandbox&) = delete;

  // Writes a file (parents made as needed).
  static void writeFile(const std::filesystem::path& path, std::string_view bytes);
  static std::string readFile(const std::filesystem::path& path);

  std::vector<std::string> lines() const;
  // Index of the first log line that contains text; npos when none does.
  std::size_t find(std::string_view text) const;
  bool logged(std::string_view text) const { return find(text) != npos; }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::filesystem::path root;
  std::filesystem::path documents;
  std::filesystem::path work;
  std::filesystem::path run;

 private:
  std::filesystem::path previousFolder_;
  mutable std::mutex lock_;  // guards lines_
  std::vector<std::string> lines_;
};

}  // namespace corvane::test
