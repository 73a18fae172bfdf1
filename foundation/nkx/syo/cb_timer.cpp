#include "foundation/nkx/syo/cb_timer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "foundation/nkx/log.h"

namespace nkx::syo {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CBTimer::~CBTimer() {
  if (onTimerThread()) {
    // Destroyed from its own callback: the thread cannot be waited for here,
    // and must not touch the timer again.
    nkx::log::error("CBTimer destroyed from its own callback");
    std::terminate();
  }
  std::lock_guard lock(control_);
  stopLocked();
}

bool CBTimer::start(const Callback& callback) {
  if (onTimerThread()) {
    nkx::log::error("CBTimer::start called from its own callback");
    return false;
  }
  std::lock_guard lock(control_);
  stopLocked();
  state_ = Idle;
  period_ = kPeriodMs;
  callback_ = callback;
  if (!callback_) return false;
  state_ = Running;
  try {
    thread_ = std::thread(&CBTimer::run, this);
  } catch (const std::system_error&) {
    state_ = Idle;
    throw;
  }
  return true;
}

bool CBTimer::onTimerThread() const { return runner_.load() == std::this_thread::get_id(); }

void CBTimer::stop() {
  if (onTimerThread()) {
    // From the callback: the thread ends after it returns; the owner's next
    // start or stop waits for it.
    std::int32_t running = Running;
    state_.compare_exchange_strong(running, StopRequested);
    return;
  }
  std::lock_guard lock(control_);
  stopLocked();
}

void CBTimer::stopLocked() {
  if (state_.load() != Idle) {
    std::int32_t running = Running;
    state_.compare_exchange_strong(running, StopRequested);
  }
  if (thread_.joinable()) thread_.join();
  state_ = Idle;
}

void CBTimer::run() {
  runner_ = std::this_thread::get_id();
  const double startTime = steadySeconds();
  double lastTick = startTime;
  std::uint64_t count = 0;
  while (state_.load() == Running) {
    const double period = static_cast<double>(period_) / 1000.0;
    const double untilNext = std::clamp(period - (steadySeconds() - lastTick), 0.0, period);
    timeToNext_ = untilNext * 1000.0;
    const double now = steadySeconds();
    if (now - lastTick >= period) {
      lastTick = now;
      if (callback_) {
        ++count;
        e_timer tick{this, steadySeconds() - startTime, count};
        // The callback guards itself; this catch only keeps a stray
        // exception from ending the process.
        try {
          callback_(tick);
        } catch (const std::exception& e) {
          nkx::log::error("CBTimer: callback failed: %s", e.what());
        } catch (...) {
          nkx::log::error("CBTimer: callback failed");
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  runner_ = std::thread::id();
  state_ = ThreadEnded;
}

}  // namespace nkx::syo
