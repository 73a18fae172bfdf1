/*
 * Hands out the installed clock's seconds when one is set, else nkx steady time; the atomic
 * pointer lets threads swap it concurrently.
 */
#include "engine/loop/loop_clock.h"

#include <atomic>

#include "foundation/nkx/time.h"

namespace corvane::loop {

namespace {
std::atomic<ClockFn> installed{nullptr};
}

double now() {
  ClockFn f = installed.load();
  return f != nullptr ? f() : nkx::time::now();
}

void setClock(ClockFn clock) { installed.store(clock); }

}  // namespace corvane::loop
