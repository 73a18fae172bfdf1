#pragma once

// The health-check thread: one log line every five minutes with the running
// time, the local time and the free and total memory. Its owner stops and
// joins it before the process ends.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::player {

class HealthCheck {
 public:
  static constexpr double kPeriodSeconds = 300.0;

  HealthCheck() = default;
  ~HealthCheck() { stop(); }
  HealthCheck(const HealthCheck&) = delete;
  HealthCheck& operator=(const HealthCheck&) = delete;

  bool start(double periodSeconds = kPeriodSeconds);
  // Wakes the thread and joins it; safe to call twice.
  void stop();
  bool running() const { return thread_.joinable(); }

  // "<Check> 5.0 min / (2024-03-05T14:07+0100) / ram=1234.5/16000.0 MB"
  static std::string line(double minutes);

 private:
  void healthCheckLoop(double periodSeconds);

  std::thread thread_;
  std::mutex mutex_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace corvane::player
