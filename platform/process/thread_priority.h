#pragma once

// Scheduling priority of our own threads.

#include <thread>

namespace corvane::platform::process {

// Puts the thread in the normal time-sharing class at the default priority.
// 0 on success, else the error number of the failed call.
int setNormalPriority(std::thread& thread);

}  // namespace corvane::platform::process
