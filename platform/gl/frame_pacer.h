#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace corvane::platform::gl {

// Keeps the GL thread at a frame rate where the swap does not wait for vertical
// sync (Xvfb, headless pbuffers). Call pace() once per frame after the swap:
// it sleeps until the end of the frame's slot. Where vsync does pace, the swap
// has already used the slot and pace() does not sleep.
//
// Slots are laid on a fixed grid from the first call, so short and long frames
// even out; a frame that overruns by a whole period or more moves the grid to
// now instead of rushing the following frames to catch up.
class FramePacer {
 public:
  using Clock = std::function<std::chrono::nanoseconds()>;     // monotonic "now"
  using Sleep = std::function<void(std::chrono::nanoseconds)>;

  static constexpr double kDefaultRate = 60.0;

  // The default clock is std::chrono::steady_clock and the default sleep
  // std::this_thread::sleep_for; tests inject both.
  explicit FramePacer(double rateHz = kDefaultRate, Clock clock = {}, Sleep sleep = {});

  // Rates at or below 0 (or not finite) turn pacing off. Restarts the grid.
  void setRate(double rateHz);
  double rate() const { return rate_; }
  std::chrono::nanoseconds period() const { return period_; }

  // Ends the current frame: sleeps until its slot ends and answers the time
  // slept (0 when the frame used its whole slot or pacing is off).
  std::chrono::nanoseconds pace();

  // Forgets the grid; the next pace() starts a new one.
  void reset() { started_ = false; }

  uint64_t resyncs() const { return resyncs_; }  // overruns that moved the grid

 private:
  Clock clock_;
  Sleep sleep_;
  double rate_ = 0.0;
  std::chrono::nanoseconds period_{0};
  std::chrono::nanoseconds next_{0};  // end of the current slot
  bool started_ = false;
  uint64_t resyncs_ = 0;
};

}  // namespace corvane::platform::gl
