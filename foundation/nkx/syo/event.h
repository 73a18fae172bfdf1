#pragma once

// A manual-reset event: once set it stays set, waking every waiter, until
// it is reset.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nkx::syo {

class Event {
 public:
  explicit Event(bool initiallySet = false) : set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool isSet() const;
  void wait() const;
  // True when the event was set within the timeout.
  bool waitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;  // guards set_
  mutable std::condition_variable cv_;
  bool set_;
};

}  // namespace nkx::syo
