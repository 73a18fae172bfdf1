/*
 * Builds the restart command line, where -fresh wins over a path: fresh with a path gives
 * {program, -w, 5000, -fresh}.
 */
#include "engine/player/restart_argv.h"

#include "foundation/nkx/str.h"

namespace corvane::player {

std::vector<std::string> restartArgv(const std::string& program, bool fresh,
                                     const std::wstring& projectPath) {
  std::vector<std::string> argv{program, "-w", "5000"};
  if (fresh) {
    argv.push_back("-fresh");
  } else if (!projectPath.empty()) {
    argv.push_back("-f");
    argv.push_back(nkx::str::toUtf8(projectPath));
  }
  return argv;
}

}  // namespace corvane::player
