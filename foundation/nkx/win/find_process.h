#pragma once

// Whether another process runs a given program (the single-instance test,
// the service start of the player and the service's watch of the player).

#include <string>

#include "platform/process/process_table.h"

namespace nkx::win {

using e_process = corvane::platform::process::ProcessEntry;

// True when a live process other than this one runs the executable of that
// name: compared without case, ".exe" dropped on both sides, zombies left
// out ("corvane2.exe" finds a running corvane2).
bool findProcess(const std::wstring& exe);
// The same; the first match (in /proc order) goes to found when asked for.
bool findProcess(const std::wstring& exe, e_process* found);

}  // namespace nkx::win
