/*
 * A flag under one mutex plus a condition variable; the waits recheck the flag in a predicate, so
 * spurious wakeups never end them early.
 */
#include "foundation/nkx/syo/event.h"

namespace nkx::syo {

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // Notified after the lock is released, so woken waiters need not block on the mutex at once.
  cv_.notify_all();
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void Event::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
}

bool Event::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return set_; });
}

}  // namespace nkx::syo
