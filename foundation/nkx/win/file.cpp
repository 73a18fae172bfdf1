/*
 * Wraps one POSIX file descriptor. create opens or truncates a path after closing any file held
 * before, and close and the destructor release the descriptor and forget the path.
 */
#include "foundation/nkx/win/file.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/nkx/fs.h"

namespace nkx::win {

File::~File() { close(); }

bool File::create(const std::wstring& newPath) {
  close();
  const std::filesystem::path p = nkx::fs::toPath(newPath);
  // The process umask still applies to the 0666 mode.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  handle = fd;
  path = newPath;
  return true;
}

void File::close() {
  // handle is reset even when close fails, so the descriptor is never closed twice.
  if (handle >= 0) ::close(handle);
  handle = -1;
  path.clear();
}

}  // namespace nkx::win
