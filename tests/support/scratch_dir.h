#pragma once

// A fresh, empty folder under the system temp folder for one test, removed
// again (with everything in it) when the fixture goes.

#include <filesystem>
#include <string>

namespace corvane::test {

class ScratchDir {
 public:
  // `tag` becomes part of the folder name, so a leftover folder says which
  // test made it.
  explicit ScratchDir(const std::string& tag = "test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole file as bytes ("" when it cannot be read).
std::string readFileBytes(const std::filesystem::path& path);
// Writes the bytes as they are (no atomic replace: fixtures only).
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace corvane::test
