/*
 * Moves a joinable std::thread to SCHED_OTHER at priority 0 through its pthread handle; any other
 * thread gets ESRCH.
 */
#include "platform/process/thread_priority.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>

namespace corvane::platform::process {

int setNormalPriority(std::thread& thread) {
  if (!thread.joinable()) return ESRCH;
  sched_param param{};
  param.sched_priority = 0;
  return pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &param);
}

}  // namespace corvane::platform::process
