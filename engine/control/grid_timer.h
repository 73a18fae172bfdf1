#pragma once

// A periodic callback on a thread of its own, on a fixed grid: tick k is
// due at start + k * period. A tick that comes late is not made up; the
// next one waits for the next grid point still ahead, so lateness never
// accumulates into drift and never turns into a burst of ticks.
//
// State: 0 idle, 1 running, 2 stop asked, 3 thread ended.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::comm {

class GridTimer {
 public:
  struct e_tick {
    double seconds = 0.0;     // since the timer thread started
    std::uint64_t count = 0;  // 1 for the first tick
  };
  using Callback = std::function<void(const e_tick&)>;

  enum State : int { Idle = 0, Running = 1, StopRequested = 2, ThreadEnded = 3 };

  GridTimer() = default;
  ~GridTimer();
  GridTimer(const GridTimer&) = delete;
  GridTimer& operator=(const GridTimer&) = delete;

  // Stops a running timer, then ticks every period (the first tick one
  // period after the start). False for an empty callback or period.
  bool start(Callback callback, std::chrono::microseconds period);
  // Returns when the thread has ended; a tick in progress finishes first.
  // From inside the callback it only asks the thread to end.
  void stop();

  State state() const;
  // Whether the thread is running now (for checks of the thread count).
  bool threadRunning() const;

 private:
  void run(std::chrono::steady_clock::time_point start);
  void stopLocked(std::unique_lock<std::mutex>& lock);

  Callback callback_;
  std::chrono::microseconds period_{0};

  std::mutex control_;  // serialises start and stop; owns thread_
  std::thread thread_;

  mutable std::mutex stateLock_;  // guards state_
  std::condition_variable wake_;
  State state_ = Idle;
  std::thread::id runner_;
};

}  // namespace corvane::comm
