#pragma once

// SIGTERM and SIGINT end the player the way closing its window does: the
// handler only records the signal; the next message pump posts WM_CLOSE to
// the window system's close target (WindowSystem::peekMessage).

namespace corvane::platform::window {

// Installs the handlers for SIGTERM and SIGINT (idempotent).
void installCloseSignals();

// The signal number that arrived since the last call, 0 when none. Several
// signals between two calls count once.
int takeCloseSignal();

// Marks a close signal as arrived, as the handler does (tests).
void raiseCloseSignal(int signo);

}  // namespace corvane::platform::window
