// Entry point of the player.
#include <cstdint>

#include "engine/player/player_main.h"

// Ask hybrid-graphics drivers for the discrete GPU (no effect on Linux).
extern "C" {
__attribute__((visibility("default"))) std::uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) std::uint32_t AmdPowerXpressRequestHighPerformance = 1;
}

int main(int argc, char** argv) { return corvane::player::playerMain(argc, argv); }
