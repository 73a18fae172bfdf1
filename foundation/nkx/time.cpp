/*
 * Reads the steady clock as fractional seconds and resets stopwatch origins from it. The values
 * only make sense as differences, never as wall-clock time.
 */
#include "foundation/nkx/time.h"

#include <chrono>

namespace nkx::time {

double now()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

double restart(double& t0, double offset)
{
    t0 = now() - offset;
    return t0;
}

} // namespace nkx::time
