#pragma once

// Where our own programs lie: the folder of the running executable, read
// from /proc/self/exe. The player and the service start each other from
// there.

#include <filesystem>

namespace corvane::platform::process {

// Empty when the link cannot be read.
std::filesystem::path programFolder();

}  // namespace corvane::platform::process
