#pragma once

// The single-instance rule of a program: an exclusive lock (flock) on a
// file. Two instances started at the same moment cannot both get it, and
// the kernel drops it when its holder ends, however it ends, so a crashed
// instance never blocks the next one.

#include <filesystem>
#include <string>

namespace corvane::platform::process {

class InstanceLock {
 public:
  enum class Result {
    Acquired,  // this process holds the lock until it ends or release()
    Held,      // another process holds it
    Failed,    // the file cannot be opened or locked (error says why)
  };

  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates the file (mode 0600; a symbolic link there is refused) and takes
  // the lock without waiting. The descriptor is close-on-exec, so children
  // never hold it.
  Result acquire(const std::filesystem::path& file);
  void release();
  bool held() const { return fd_ >= 0; }

  std::string error;

 private:
  int fd_ = -1;
};

}  // namespace corvane::platform::process
