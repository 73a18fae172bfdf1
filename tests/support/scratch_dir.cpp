/*
 * Makes a uniquely named folder under the temp folder for each fixture, deletes it in the
 * destructor, and gives plain whole-file read and write helpers for test data.
 */
#include "scratch_dir.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace corvane::test {

ScratchDir::ScratchDir(const std::string& tag) {
  // Shared by every ScratchDir in the process; with the pid in the name, folders stay distinct
  // across threads and across test processes.
  static std::atomic<unsigned> serial{0};
  namespace fs = std::filesystem;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() /
                               ("corvane_" + tag + "_" + std::to_string(::getpid()) + "_" +
                                std::to_string(serial.fetch_add(1)));
    std::error_code ec;
    // create_directory fails when the name already exists, e.g. a leftover from an earlier process
    // with the same pid, and the loop then tries the next serial; after 100 tries it throws.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave a folder without write permission behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  // The error code overload keeps cleanup from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace corvane::test
