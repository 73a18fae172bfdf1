/*
 * Runs one background thread that, every period, writes a log line with the minutes since start,
 * the local time and the machine's available and total memory. start(), stop() and the loop share
 * stop_ under mutex_, and stop() notifies wake_ so a sleeping loop ends at once instead of at its
 * next deadline.
 */
#include "engine/player/health_check.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "engine/player/memory_status.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/time_text.h"

namespace corvane::player {

bool HealthCheck::start(double periodSeconds) {
  // A second start while the thread exists is refused, so only one loop runs per object.
  if (thread_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this, periodSeconds] { healthCheckLoop(periodSeconds); });
  return true;
}

void HealthCheck::stop() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under the mutex keeps the loop from testing it and then going to sleep past
    // this notify.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string HealthCheck::line(double minutes) {
  MemoryStatus mem;
  readMemoryStatus(mem);
  return fmt::format("<Check> {:.1f} min / ({}) / ram={:.1f}/{:.1f} MB", minutes,
                     nkx::time::localTimeText(std::time(nullptr)), mem.availableBytes / 1048576.0,
                     mem.totalBytes / 1048576.0);
}

void HealthCheck::healthCheckLoop(double periodSeconds) {
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(periodSeconds));
  auto next = started + period;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
    const double minutes = std::chrono::duration<double>(clock::now() - started).count() / 60.0;
    // The lock is released while memory is read and the log written, so stop() is never held up by
    // slow I/O.
    lock.unlock();
    nkx::log::write(line(minutes));
    lock.lock();
    // The next deadline counts from after the write, so lines drift slightly; with 300 s the first
    // line says about 5.0 min.
    next = clock::now() + period;
  }
}

}  // namespace corvane::player
