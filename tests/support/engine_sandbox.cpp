/*
 * Builds a fresh folder tree for one sandbox, makes its run folder the process's current folder
 * and keeps every log line until destruction. Destruction closes the log, restores the old current
 * folder and deletes the tree. The log sink may be called from other threads, so lines() and
 * find() copy or scan lines_ under the same mutex the sink takes.
 */
#include "engine_sandbox.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <random>
#include <system_error>

#include "foundation/nkx/log.h"

namespace corvane::test {

namespace {

// The configuration and uid files are written durably (flushed to disk
// before the rename), which costs milliseconds per file on a disk; a memory
// file system keeps the tests quick.
std::filesystem::path tempBase() {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  // Creating and removing a probe folder checks that the memory file system can really be written,
  // not just that it exists. Any error lands in ec and falls through to the system temp folder.
  if (std::filesystem::is_directory(shm, ec)) {
    const std::filesystem::path probe = shm / ("corvane-probe-" + std::to_string(std::random_device{}()));
    if (std::filesystem::create_directory(probe, ec)) {
      std::filesystem::remove(probe, ec);
      return shm;
    }
  }
  return std::filesystem::temp_directory_path();
}

std::filesystem::path uniqueRoot() {
  static std::atomic<unsigned> counter{0};
  // The base is chosen once per process. The random number, clock stamp and counter together keep
  // roots apart across parallel test processes, and across sandboxes made in one process within
  // the same clock tick.
  static const std::filesystem::path base = tempBase();
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return base /
         ("corvane-engine-" + std::to_string(std::random_device{}()) + "-" + std::to_string(stamp) + "-" +
          std::to_string(counter++));
}

}  // namespace

EngineSandbox::EngineSandbox()
    : root(uniqueRoot()),
      documents(root / "documents"),
      work(documents / "Corvane2"),
      run(root / "run") {
  std::filesystem::create_directories(work);
  // The deploy folder starts empty. Once the current folder is switched below, relative paths
  // resolve against run.
  std::filesystem::create_directories(run / "deploy");
  previousFolder_ = std::filesystem::current_path();
  std::filesystem::current_path(run);
  nkx::log::open({}, [this](const char* line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(line);
  });
}

EngineSandbox::~EngineSandbox() {
  // The log is closed first, so the sink, which captures this, gets no line while the members it
  // writes are being destroyed. The error_code overloads keep the destructor from throwing when a
  // folder is already gone.
  nkx::log::close();
  std::error_code ec;
  std::filesystem::current_path(previousFolder_, ec);
  std::filesystem::remove_all(root, ec);
}

void EngineSandbox::writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string EngineSandbox::readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> EngineSandbox::lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::size_t EngineSandbox::find(std::string_view text) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].find(text) != std::string::npos) return i;
  return npos;
}

}  // namespace corvane::test
