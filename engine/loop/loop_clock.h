#pragma once

// The steady clock the main loop schedules by (the automatic play, the
// in-place autosave, the target tick). Tests install their own.

namespace corvane::loop {

using ClockFn = double (*)();

// Seconds of the installed clock (nkx::time::now by default).
double now();
// nullptr restores the steady clock.
void setClock(ClockFn clock);

}  // namespace corvane::loop
