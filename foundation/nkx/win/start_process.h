#pragma once

// Starting another program and leaving it running on its own: our own
// programs (the player and the service start each other) and the VNC server.

#include <filesystem>
#include <string>
#include <vector>

namespace nkx::win {

// argv[0] is the program's path (no PATH search); the rest are its
// arguments, passed as they are (no shell). The child runs in workDir, in a
// session of its own, reads /dev/null, inherits no descriptor above 2 and is
// reaped when it ends. False when it could not be started; error then holds
// the errno.
bool startProcess(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                  int* error = nullptr);

}  // namespace nkx::win
