/*
 * Implements the frame pacer. pace compares the clock with the end of the current slot and sleeps
 * the difference when early. It then moves the grid on by one period, or restarts it at now after
 * an overrun of a whole period or more. setRate sets the period and restarts the grid.
 */
#include "platform/gl/frame_pacer.h"

#include <cmath>
#include <thread>

namespace corvane::platform::gl {

FramePacer::FramePacer(double rateHz, Clock clock, Sleep sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
    };
  }
  if (!sleep_) sleep_ = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  setRate(rateHz);
}

void FramePacer::setRate(double rateHz) {
  if (!std::isfinite(rateHz) || rateHz <= 0.0) {
    rate_ = 0.0;
    period_ = std::chrono::nanoseconds(0);
  } else {
    rate_ = rateHz;
    // Example: 60 Hz gives 1e9 / 60 = 16666666.7 ns, rounded to 16666667; a very high rate is held
    // at 1 ns.
    period_ = std::chrono::nanoseconds(std::llround(1e9 / rateHz));
    if (period_.count() < 1) period_ = std::chrono::nanoseconds(1);
  }
  started_ = false;
}

std::chrono::nanoseconds FramePacer::pace() {
  if (period_.count() == 0) return std::chrono::nanoseconds(0);
  const auto now = clock_();
  if (!started_) {
    // The first frame's slot began when this frame began, which we do not
    // know; count it as just ended so the grid starts here.
    started_ = true;
    next_ = now + period_;
    return std::chrono::nanoseconds(0);
  }
  if (now < next_) {
    const auto wait = next_ - now;
    sleep_(wait);
    next_ += period_;
    return wait;
  }
  // Example at 60 Hz: a frame ending 5 ms late keeps the grid, so the next slot is shorter; one
  // ending 20 ms late moves the grid to now.
  if (now - next_ >= period_) {
    ++resyncs_;
    next_ = now + period_;
  } else {
    next_ += period_;
  }
  return std::chrono::nanoseconds(0);
}

}  // namespace corvane::platform::gl
