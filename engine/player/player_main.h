#pragma once

// The player process from its command line to its exit code: single
// instance, service start, work folder and log, the Engine's create, main
// loop and destroy, the restart and the clean-exit marker.

namespace corvane::player {

int playerMain(int argc, char** argv);

}  // namespace corvane::player
