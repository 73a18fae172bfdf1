#pragma once

namespace nkx::time {

// Steady-clock seconds.
double now();

// Stopwatch: t0 becomes now() - offset; returns the new t0. The elapsed time
// is then now() - t0.
double restart(double& t0, double offset = 0.0);

} // namespace nkx::time
