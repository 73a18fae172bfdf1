/*
 * Makes test movies by running ffmpeg and caches them in a folder beside the test program. Each
 * file is named by a hash of the movie name, the ffmpeg binary's size and modification time, and
 * the arguments. Failure texts go into a thread-local string that movieError returns, so each
 * thread sees only its own last failure.
 */
#include "movie_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/process/spawn.h"

namespace corvane::test {

namespace fs = std::filesystem;

namespace {

thread_local std::string t_error;

// FNV-1a, enough to tell command lines apart.
std::uint64_t hashText(const std::string& text, std::uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string ffmpegIdentity() {
  std::error_code ec;
  const auto size = fs::file_size(kFfmpeg, ec);
  // Errors are left in ec unchecked: the key is still built, and a missing binary shows up later
  // when runFfmpeg fails to start it.
  const auto time = fs::last_write_time(kFfmpeg, ec).time_since_epoch().count();
  return std::to_string(size) + ":" + std::to_string(time);
}

}  // namespace

fs::path movieCacheFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Falls back to the system temp folder when the executable's path cannot be read.
  fs::path base = ec ? fs::temp_directory_path() : exe.parent_path();
  return base / "movie-cache";
}

bool runFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kFfmpeg, "-nostdin", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto started = platform::process::spawn(argv);
  if (!started.ok()) {
    t_error = "cannot start " + std::string(kFfmpeg) + " (errno " +
              std::to_string(started.error) + ")";
    return false;
  }
  platform::process::ExitStatus status;
  // A child killed by a signal has exited false, so it counts as a failure whatever code holds.
  if (!platform::process::waitExit(started.pid, status) || !status.exited || status.code != 0) {
    t_error = "ffmpeg failed (exit " + std::to_string(status.code) + ")";
    return false;
  }
  return true;
}

fs::path makeMovie(const std::string& name, const std::vector<std::string>& args) {
  std::string key = name + "|" + ffmpegIdentity();
  for (const auto& arg : args) key += "|" + arg;
  char hex[17];
  // Sixteen hex digits of the 64-bit hash come first and the name comes last, so a name such as
  // "hap1.mov" keeps its extension for ffmpeg.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hashText(key)));

  const fs::path folder = movieCacheFolder();
  const fs::path target = folder / (std::string(hex) + "-" + name);
  std::error_code ec;
  // A cached file is returned as is. Changing the name, any argument, or the binary's size or time
  // gives a new hash and so a new file.
  if (fs::exists(target, ec)) return target;
  fs::create_directories(folder, ec);
  if (ec) {
    t_error = "cannot create " + folder.string() + ": " + ec.message();
    return {};
  }
  // Made under a name of this process, then renamed: parallel test processes
  // never see half a movie. The extension stays so ffmpeg picks the muxer.
  const fs::path temp =
      folder / (std::string(hex) + ".tmp" + std::to_string(::getpid()) + "-" + name);
  std::vector<std::string> all = args;
  all.push_back(temp.string());
  if (!runFfmpeg(all)) {
    fs::remove(temp, ec);
    return {};
  }
  // If the rename fails but the target now exists, another process finished the same movie first,
  // and its file is returned.
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    if (!fs::exists(target, ec)) {
      t_error = "cannot rename into " + target.string();
      return {};
    }
  }
  return target;
}

std::string movieError() { return t_error; }

// Reads the whole file as raw bytes.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvane::test
