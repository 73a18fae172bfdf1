#pragma once

// Whether another process runs a given program (the single-instance test
// and the service start of the player).

#include <string>

namespace nkx::win {

// True when a live process other than this one runs the executable of that
// name: compared without case, ".exe" dropped on both sides, zombies left
// out ("corvane2.exe" finds a running corvane2).
bool findProcess(const std::wstring& exe);

}  // namespace nkx::win
