#pragma once

// The argument vectors of the processes the player starts: itself again at a
// restart, and the service program. The project path is one argument of its
// own, whatever characters it holds.

#include <string>
#include <vector>

namespace corvane::player {

// {program, "-w", "5000"} plus "-fresh" when fresh, otherwise "-f" and the
// path when there is one.
std::vector<std::string> restartArgv(const std::string& program, bool fresh,
                                     const std::wstring& projectPath);

}  // namespace corvane::player
