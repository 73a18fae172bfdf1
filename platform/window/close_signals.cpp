#include "platform/window/close_signals.h"

#include <atomic>
#include <csignal>

namespace corvane::platform::window {

namespace {

// Written by the signal handler, so a lock-free atomic and nothing else.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onCloseSignal(int signo) { pendingSignal.store(signo, std::memory_order_relaxed); }

}  // namespace

void installCloseSignals() {
  struct sigaction action {};
  action.sa_handler = onCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

int takeCloseSignal() { return pendingSignal.exchange(0, std::memory_order_relaxed); }

void raiseCloseSignal(int signo) { onCloseSignal(signo); }

}  // namespace corvane::platform::window
