#pragma once

// A periodic callback on a thread of its own. The thread polls every
// millisecond; a tick is due one period after the previous tick began (not
// after its ideal time), so lateness is not made up and a callback that
// runs longer than a period is followed by the next tick right away,
// without replaying the ticks it missed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace nkx::syo {

class CBTimer {
 public:
  struct e_timer {
    CBTimer* timer = nullptr;
    double seconds = 0.0;     // since the timer thread started
    std::uint64_t count = 0;  // number of this tick, 1 for the first
  };

  using Callback = std::function<void(e_timer&)>;

  enum State : std::int32_t { Idle = 0, Running = 1, StopRequested = 2, ThreadEnded = 3 };

  // The only period in use.
  static constexpr std::uint64_t kPeriodMs = 8;

  CBTimer() = default;
  // Stops a timer that still runs, so its thread never outlives it.
  ~CBTimer();
  CBTimer(const CBTimer&) = delete;
  CBTimer& operator=(const CBTimer&) = delete;

  // Stops a running timer, then starts ticking every 8 ms with a copy of the
  // callback. False (the timer stays idle) for an empty callback; throws
  // std::system_error (idle again) when no thread can be started.
  bool start(const Callback& callback);

  // Returns when the timer thread has ended; no call of the callback
  // follows. From inside the callback it only asks the thread to end.
  void stop();

  State state() const { return static_cast<State>(state_.load()); }
  std::uint64_t period() const { return period_; }
  // Milliseconds until the next tick is due, as of the thread's last pass.
  double timeToNextTick() const { return timeToNext_.load(); }

 private:
  void run();
  void stopLocked();
  bool onTimerThread() const;

  Callback callback_;
  std::uint64_t period_ = 0;  // milliseconds; changed only while no thread runs
  std::atomic<std::int32_t> state_{Idle};
  std::atomic<double> timeToNext_{0.0};

  std::mutex control_;  // serialises start and stop
  std::thread thread_;
  std::atomic<std::thread::id> runner_{};  // the timer thread while it runs
};

}  // namespace nkx::syo
