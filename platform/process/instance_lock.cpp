/*
 * Holds the single-instance lock. acquire opens the file and tries a non-blocking exclusive flock,
 * keeping the descriptor only when that succeeds. release closes the descriptor, which drops the
 * lock.
 */
#include "platform/process/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane::platform::process {

InstanceLock::Result InstanceLock::acquire(const std::filesystem::path& file) {
  // A lock held from an earlier call is dropped first.
  release();
  error.clear();
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = file.string() + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved before close, which may overwrite errno.
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return Result::Held;
    error = file.string() + ": " + std::strerror(why);
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // drops the lock
  fd_ = -1;
}

}  // namespace corvane::platform::process
