/*
 * A count, a maximum and a closed flag share one mutex; acquirers wait on the condition variable,
 * which release and close notify after unlocking.
 */
#include "foundation/nkx/syo/semaphore.h"

namespace nkx::syo {

bool Semaphore::release(std::uint64_t n) {
  {
    std::lock_guard lock(mutex_);
    // Written as n > maximum_ - count_ so a huge n cannot wrap the sum; count_ never exceeds
    // maximum_, so the subtraction cannot underflow.
    if (closed_ || n > maximum_ - count_) return false;
    count_ += n;
  }
  if (n == 1) {
    cv_.notify_one();
  } else if (n > 1) {
    cv_.notify_all();
  }
  return true;
}

Semaphore::Wait Semaphore::acquireFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return closed_ || count_ > 0; })) return Wait::Timeout;
  if (closed_) return Wait::Closed;
  --count_;
  return Wait::Acquired;
}

void Semaphore::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

void Semaphore::reopen(std::uint64_t maximum) {
  std::lock_guard lock(mutex_);
  count_ = 0;
  maximum_ = maximum;
  closed_ = false;
}

std::uint64_t Semaphore::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace nkx::syo
