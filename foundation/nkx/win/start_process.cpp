/*
 * Starts a program as a detached child in a new session with stdin from null. The spawn result's
 * errno is copied out to the caller on request.
 */
#include "foundation/nkx/win/start_process.h"

#include "platform/process/spawn.h"

namespace nkx::win {

bool startProcess(const std::vector<std::string>& argv, const std::filesystem::path& workDir, int* error) {
  corvane::platform::process::SpawnOptions options;
  options.workDir = workDir;
  options.detached = true;
  options.newSession = true;
  options.stdinNull = true;
  const auto started = corvane::platform::process::spawn(argv, options);
  if (error != nullptr) *error = started.error;
  return started.ok();
}

}  // namespace nkx::win
