/*
 * Runs a callback on a thread of its own at fixed grid points. start() launches run() with the
 * start time, run() sleeps on wake_ until each due point or a state change, and stop() flips the
 * state, notifies and joins. control_ serialises start and stop, while stateLock_ guards the state
 * and runner id that both threads read.
 */
#include "engine/control/grid_timer.h"

#include <exception>

#include "foundation/nkx/log.h"

namespace corvane::comm {

GridTimer::~GridTimer() {
  stop();
}

bool GridTimer::start(Callback callback, std::chrono::microseconds period) {
  std::unique_lock<std::mutex> lock(control_);
  // A running thread is always stopped and joined first, so at most one run() thread exists. The
  // argument check comes after, so a failed start still stops the old timer.
  stopLocked(lock);
  if (!callback || period.count() <= 0) return false;
  callback_ = std::move(callback);
  period_ = period;
  {
    std::lock_guard<std::mutex> s(stateLock_);
    state_ = Running;
  }
  thread_ = std::thread(&GridTimer::run, this, std::chrono::steady_clock::now());
  return true;
}

void GridTimer::stop() {
  {
    std::lock_guard<std::mutex> s(stateLock_);
    // From the timer thread itself only the flag is set, because joining its own thread would
    // fail; run() then ends after the callback returns.
    if (runner_ == std::this_thread::get_id()) {
      if (state_ == Running) state_ = StopRequested;
      return;
    }
  }
  std::unique_lock<std::mutex> lock(control_);
  stopLocked(lock);
}

void GridTimer::stopLocked(std::unique_lock<std::mutex>&) {
  {
    std::lock_guard<std::mutex> s(stateLock_);
    if (state_ == Running) state_ = StopRequested;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> s(stateLock_);
  state_ = Idle;
}

GridTimer::State GridTimer::state() const {
  std::lock_guard<std::mutex> s(stateLock_);
  return state_;
}

bool GridTimer::threadRunning() const {
  std::lock_guard<std::mutex> s(stateLock_);
  return state_ == Running || state_ == StopRequested;
}

void GridTimer::run(std::chrono::steady_clock::time_point start) {
  using clock = std::chrono::steady_clock;
  {
    std::lock_guard<std::mutex> s(stateLock_);
    runner_ = std::this_thread::get_id();
  }
  std::uint64_t count = 0;
  std::uint64_t slot = 1;  // grid index of the next tick
  for (;;) {
    const clock::time_point due = start + period_ * static_cast<std::int64_t>(slot);
    {
      std::unique_lock<std::mutex> s(stateLock_);
      wake_.wait_until(s, due, [this] { return state_ != Running; });
      if (state_ != Running) break;
    }
    const clock::time_point now = clock::now();
    if (now < due) continue;  // woken early
    e_tick tick{std::chrono::duration<double>(now - start).count(), ++count};
    try {
      callback_(tick);
    } catch (const std::exception& e) {
      nkx::log::error("GridTimer: callback failed: %s", e.what());
    } catch (...) {
      nkx::log::error("GridTimer: callback failed");
    }
    // The next grid point after now: missed points are skipped, not replayed.
    const auto elapsed = clock::now() - start;
    // Example with 8 ms: a tick at 8 ms whose callback returns at 27 ms gives 27/8 = 3, so slot 4
    // and the next tick is due at 32 ms. The points at 16 and 24 ms are skipped.
    slot = static_cast<std::uint64_t>(elapsed / period_) + 1;
  }
  std::lock_guard<std::mutex> s(stateLock_);
  runner_ = std::thread::id();
  state_ = ThreadEnded;
}

}  // namespace corvane::comm
