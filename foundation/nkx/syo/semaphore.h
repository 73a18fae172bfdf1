#pragma once

// A counting semaphore with a maximum, a timed wait and a close that wakes
// every waiter (the way a closed handle ends the waits on it).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nkx::syo {

class Semaphore {
 public:
  enum class Wait { Acquired, Timeout, Closed };

  explicit Semaphore(std::uint64_t maximum = UINT64_MAX) : maximum_(maximum) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds n units; false (nothing added) when closed or when the count would
  // go above the maximum.
  bool release(std::uint64_t n = 1);

  // Takes one unit, waiting at most `timeout`. A closed semaphore answers
  // Closed at once, also when units are left.
  Wait acquireFor(std::chrono::milliseconds timeout);

  // Wakes every waiter; later waits and releases fail until reopen().
  void close();

  // Count 0, open again, with a new maximum.
  void reopen(std::uint64_t maximum);

  std::uint64_t count() const;

 private:
  mutable std::mutex mutex_;  // guards count_, maximum_ and closed_
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
  std::uint64_t maximum_;
  bool closed_ = false;
};

}  // namespace nkx::syo
