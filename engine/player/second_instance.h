#pragma once

// Whether this player may start beside another one that still runs (a
// restart starts while its old process is still shutting down).

#include <functional>

namespace corvane::player {

// Checks up to `checks` times whether the other player still runs, sleeping
// pauseMs after each check that finds it. True as soon as it is gone (this
// process goes on starting); false when it still ran at the last check.
bool waitForOtherPlayer(const std::function<bool()>& otherRuns,
                        const std::function<void(int ms)>& sleep, int checks = 10,
                        int pauseMs = 1000);

}  // namespace corvane::player
