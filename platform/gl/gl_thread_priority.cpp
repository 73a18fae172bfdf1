#include "platform/gl/gl_thread_priority.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::platform::gl {

namespace {
// Two steps above normal, as the rendering thread of a playout server asks
// for: above the decode workers, below anything real-time.
constexpr int kRenderNice = -2;
}  // namespace

bool raiseThreadPriority(std::string& error) {
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, tid, kRenderNice) != 0) {
    error = std::string("setpriority(") + std::to_string(kRenderNice) + ") refused: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace corvane::platform::gl
