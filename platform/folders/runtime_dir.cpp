#include "platform/folders/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform::folders {

std::filesystem::path runtimeDir(std::string* error) {
  auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return std::filesystem::path();
  };
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') return xdg;

  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(ec) / ("corvane2-" + std::to_string(::getuid()));
  if (ec) return fail("no temp folder: " + ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir.string() + ": " + std::strerror(errno));
  // Another user may have made it first: only a folder of our own that
  // nobody else can write to will do.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(dir.string() + ": not a private folder of this user");
  return dir;
}

}  // namespace corvane::platform::folders
