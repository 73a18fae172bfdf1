// ctest-labels: threads
#include "foundation/nkx/syo/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/nkx/syo/event.h"
#include "support/hang_guard.h"

namespace {

using nkx::syo::Event;
using nkx::syo::Semaphore;
using namespace std::chrono_literals;

// The semaphore starts at 0 with a maximum of 2. A release past the maximum returns false and the
// count stays at 2, and a single release of 6 on a maximum of 5 is refused. Two zero-wait acquires
// drain it, so the third times out.
TEST(SemaphoreTest, CountsUpToItsMaximum) {
  Semaphore sem(2);
  EXPECT_TRUE(sem.release());
  EXPECT_TRUE(sem.release());
  EXPECT_FALSE(sem.release());
  EXPECT_FALSE(Semaphore(5).release(6));
  EXPECT_EQ(sem.count(), 2u);
  EXPECT_EQ(sem.acquireFor(0ms), Semaphore::Wait::Acquired);
  EXPECT_EQ(sem.acquireFor(0ms), Semaphore::Wait::Acquired);
  EXPECT_EQ(sem.acquireFor(1ms), Semaphore::Wait::Timeout);
}

TEST(SemaphoreTest, CloseWakesWaitersAndRefusesUntilReopened) {
  corvane::test::HangGuard guard("semaphore close");
  Semaphore sem(10);
  // seen starts as Acquired so the check below passes only if the waiter itself stored Closed.
  Semaphore::Wait seen = Semaphore::Wait::Acquired;
  // The waiter blocks for up to an hour, so only close can end it in time; HangGuard catches a
  // hang.
  std::thread waiter([&] { seen = sem.acquireFor(std::chrono::hours(1)); });
  sem.close();
  waiter.join();
  EXPECT_EQ(seen, Semaphore::Wait::Closed);
  EXPECT_FALSE(sem.release());
  // After close, releases are refused until reopen, which here sets a new maximum of 1.
  sem.reopen(1);
  EXPECT_TRUE(sem.release());
  EXPECT_FALSE(sem.release());
  EXPECT_EQ(sem.acquireFor(0ms), Semaphore::Wait::Acquired);
}

TEST(SemaphoreTest, ReleaseWakesAWaiter) {
  corvane::test::HangGuard guard("semaphore wake");
  Semaphore sem(1);
  Semaphore::Wait seen = Semaphore::Wait::Timeout;
  // The release may land before or after the waiter starts waiting. Either way the waiter takes
  // the single unit and the count ends at 0.
  std::thread waiter([&] { seen = sem.acquireFor(std::chrono::hours(1)); });
  EXPECT_TRUE(sem.release());
  waiter.join();
  EXPECT_EQ(seen, Semaphore::Wait::Acquired);
  EXPECT_EQ(sem.count(), 0u);
}

// One set releases both waiters and the event stays set, so a zero wait returns true until reset.
// Event(true) starts set.
TEST(EventTest, StaysSetUntilReset) {
  corvane::test::HangGuard guard("event");
  Event ev;
  EXPECT_FALSE(ev.isSet());
  EXPECT_FALSE(ev.waitFor(1ms));
  std::thread a([&] { ev.wait(); });
  std::thread b([&] { ev.wait(); });
  ev.set();
  a.join();
  b.join();
  EXPECT_TRUE(ev.waitFor(0ms));
  ev.reset();
  EXPECT_FALSE(ev.isSet());
  EXPECT_TRUE(Event(true).isSet());
}

}  // namespace
