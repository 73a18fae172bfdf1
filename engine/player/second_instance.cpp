/*
 * Polls otherRuns with pauses between checks; the defaults give ten checks and at most nine
 * one-second sleeps, none after the last.
 */
#include "engine/player/second_instance.h"

namespace corvane::player {

bool waitForOtherPlayer(const std::function<bool()>& otherRuns,
                        const std::function<void(int ms)>& sleep, int checks, int pauseMs) {
  for (int i = 0; i < checks; ++i) {
    if (!otherRuns()) return true;
    if (i + 1 < checks) sleep(pauseMs);
  }
  return false;
}

}  // namespace corvane::player
