#pragma once

// The player process from its command line to its exit code: single
// instance, service start, work folder and log, the Engine's create, main
// loop and destroy, the restart and the clean-exit marker.

#include <filesystem>

namespace corvane::player {

int playerMain(int argc, char** argv);

// The folder of the running program (beside /proc/self/exe); empty when
// the link cannot be read.
std::filesystem::path programFolder();

}  // namespace corvane::player
