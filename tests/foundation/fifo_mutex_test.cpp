// ctest-labels: threads
#include "foundation/nkx/fifo_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/hang_guard.h"

namespace {

using corvane::test::waitUntil;
using nkx::FifoMutex;

// The GL thread's pattern: let go at the end of a frame and ask again at
// once. A caller that was already waiting goes first.
TEST(FifoMutexTest, AWaiterGoesBeforeTheHolderAsksAgain) {
  corvane::test::HangGuard guard("fifo mutex", std::chrono::seconds(60));
  FifoMutex m;
  m.lock();
  std::atomic<bool> waiterHadIt{false};
  std::thread waiter([&] {
    std::lock_guard<FifoMutex> lock(m);
    waiterHadIt = true;
  });
  ASSERT_TRUE(waitUntil([&] { return m.waiting() == 1; }));
  m.unlock();
  m.lock();
  EXPECT_TRUE(waiterHadIt.load());
  EXPECT_EQ(m.waiting(), 0u);
  m.unlock();
  waiter.join();
}

TEST(FifoMutexTest, TryLockTakesOnlyAFreeLock) {
  FifoMutex m;
  ASSERT_TRUE(m.try_lock());
  std::thread other([&] { EXPECT_FALSE(m.try_lock()); });
  other.join();
  m.unlock();
  std::thread again([&] {
    EXPECT_TRUE(m.try_lock());
    m.unlock();
  });
  again.join();
}

TEST(FifoMutexTest, ThreadsInTurnEachSeeTheOthersWrites) {
  corvane::test::HangGuard guard("fifo mutex", std::chrono::seconds(120));
  FifoMutex m;
  long counter = 0;  // guarded by m
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard<FifoMutex> lock(m);
        ++counter;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
