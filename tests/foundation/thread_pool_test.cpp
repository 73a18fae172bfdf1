// ctest-labels: threads
#include "foundation/nkx/syo/win/q_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_guard.h"

namespace {

using nkx::syo::win::QThreadPool;
using nkx::syo::win::ThreadPool;
using corvane::test::HangGuard;
using corvane::test::waitUntil;

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  // Setting open_ under the lock and notifying after releasing it means a waiter either sees open_
  // in its predicate or is woken, so no wakeup is lost.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate form rechecks open_ after spurious wakeups and returns at once if the gate is
    // already open.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;  // guards open_
  std::condition_variable cv_;
  bool open_ = false;
};

// create fails with 0 workers and a limit of 0. A limit of 0 takes the worker count as the limit,
// and a queue with a limit but no workers is accepted. destroy brings both counts back to 0.
TEST(ThreadPoolTest, CreateSizesWorkersAndLimit) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t limit;
    bool result;
    std::size_t workers;
    std::uint64_t poolLimit;
  };
  const Case cases[] = {
      {"nothing", 0, 0, false, 0, 0},
      {"http server", 30, 0, true, 30, 30},
      {"thumbnail pool", 10, 10000, true, 10, 10000},
      {"queue without workers", 0, 5, true, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool;
    EXPECT_EQ(pool.create(c.count, c.limit), c.result);
    EXPECT_EQ(pool.workerCount(), c.workers);
    EXPECT_EQ(pool.limit(), c.poolLimit);
    for (std::size_t i = 0; i < pool.workerCount(); ++i) {
      // Each worker record must already carry kStarted when create returns, and its index must
      // equal its position.
      EXPECT_TRUE(pool.workerRecord(i)->state.load() & ThreadPool::e_worker::kStarted);
      EXPECT_EQ(pool.workerRecord(i)->index, i);
    }
    pool.destroy();
    EXPECT_EQ(pool.workerCount(), 0u);
    EXPECT_EQ(pool.limit(), 0u);
  }
}

TEST(ThreadPoolTest, TasksRunInPushOrderOnOneWorker) {
  HangGuard guard("fifo");
  std::mutex lock;
  std::vector<int> order;
  QThreadPool<int> pool;
  ASSERT_TRUE(pool.start([&](int& v) {
    std::lock_guard g(lock);
    order.push_back(v);
  }, 1, 100));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.push(i));
  // A false result from waitUntil fails the test instead of hanging it.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard g(lock);
    return order.size() == 50;
  }));
  std::lock_guard g(lock);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// Four threads push 250 distinct values each into 8 workers. The test checks that 1000 tasks ran
// and that their values add up to the pushed total.
TEST(ThreadPoolTest, ManyPushersManyWorkersRunEveryTask) {
  HangGuard guard("many pushers");
  std::atomic<int> sum{0};
  std::atomic<int> ran{0};
  QThreadPool<int> pool;
  ASSERT_TRUE(pool.start([&](int& v) {
    sum += v;
    ++ran;
  }, 8, 10000));
  std::vector<std::thread> pushers;
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&pool, t] {
      for (int i = 0; i < 250; ++i) EXPECT_TRUE(pool.push(t * 1000 + i));
    });
  }
  for (auto& p : pushers) p.join();
  ASSERT_TRUE(waitUntil([&] { return ran.load() == 1000; }));
  // The total is 4 × (0+…+249) + 250 × (0+1000+2000+3000) = 124500 + 1500000 = 1624500.
  int expected = 0;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 250; ++i) expected += t * 1000 + i;
  }
  EXPECT_EQ(sum.load(), expected);
}

// The limit bounds queued tasks, not running ones. Once task 1 has left the queue, 2 and 3 fit and
// 4 is refused. A pool that was never started refuses every push.
TEST(ThreadPoolTest, PushIsRefusedWhenFullOrNeverStarted) {
  HangGuard guard("full queue");
  QThreadPool<int> never;
  EXPECT_FALSE(never.push(1));
  EXPECT_EQ(never.queued(), 0u);

  Gate gate;
  std::atomic<int> running{0};
  std::mutex lock;
  std::vector<int> done;
  QThreadPool<int> pool;
  ASSERT_TRUE(pool.start([&](int& v) {
    ++running;
    gate.wait();
    std::lock_guard g(lock);
    done.push_back(v);
  }, 1, 2));
  ASSERT_TRUE(pool.push(1));
  // Waiting here makes sure task 1 has left the queue. Without it the queue could still hold 1 and
  // 2 and refuse 3.
  ASSERT_TRUE(waitUntil([&] { return running.load() == 1; }));  // taken off the queue
  EXPECT_TRUE(pool.push(2));
  EXPECT_TRUE(pool.push(3));
  EXPECT_EQ(pool.queued(), 2u);
  EXPECT_FALSE(pool.push(4));
  EXPECT_EQ(pool.queued(), 2u);
  gate.open();
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard g(lock);
    return done.size() == 3;
  }));
  std::lock_guard g(lock);
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
}

TEST(ThreadPoolTest, EmptyJobDropsTasks) {
  HangGuard guard("empty job");
  auto token = std::make_shared<int>(0);
  QThreadPool<std::shared_ptr<int>> pool;
  // An empty job is accepted. Workers still take each task and destroy it, which the use count
  // falling back to 1 shows.
  ASSERT_TRUE(pool.start({}, 2, 10));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.push(token));
  // Every copy was taken and destroyed.
  EXPECT_TRUE(waitUntil([&] { return token.use_count() == 1; }));
  EXPECT_EQ(pool.queued(), 0u);
}

// Destroying the pool while a task runs must wait for that task, and queued tasks are discarded
// and destroyed without running.
TEST(ThreadPoolTest, DestroyWaitsForTheRunningTaskAndDropsQueuedOnes) {
  HangGuard guard("destroy");
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<bool> firstDone{false};
  auto token = std::make_shared<int>(0);
  auto pool = std::make_unique<QThreadPool<std::shared_ptr<int>>>();
  ASSERT_TRUE(pool->start([&](std::shared_ptr<int>&) {
    ++started;
    gate.wait();
    firstDone = true;
  }, 1, 10));
  ASSERT_TRUE(pool->push(token));
  ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }));
  ASSERT_TRUE(pool->push(token));
  ASSERT_TRUE(pool->push(token));

  QThreadPool<std::shared_ptr<int>>* raw = pool.get();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    pool.reset();
    destroyed = true;
  });
  // raw stays usable here because destruction cannot finish while the task is held at the gate.
  // Once the pool reports stopping, destroyed must still be false.
  ASSERT_TRUE(waitUntil([&] { return raw->isStopping(); }));
  EXPECT_FALSE(destroyed.load());  // still waiting for the running task
  gate.open();
  destroyer.join();
  EXPECT_TRUE(firstDone.load());
  EXPECT_EQ(started.load(), 1);       // the queued two never ran
  EXPECT_EQ(token.use_count(), 1);    // but were destroyed
}

TEST(ThreadPoolTest, ThrowingJobDoesNotEndTheWorker) {
  HangGuard guard("throwing job");
  std::atomic<int> ran{0};
  QThreadPool<int> pool;
  // With one worker, the second task runs only if the throw from the first did not end that
  // worker.
  ASSERT_TRUE(pool.start([&](int& v) {
    ++ran;
    if (v == 0) throw std::runtime_error("stray");
  }, 1, 10));
  ASSERT_TRUE(pool.push(0));
  ASSERT_TRUE(pool.push(1));
  EXPECT_TRUE(waitUntil([&] { return ran.load() == 2; }));
}

// Barrier batches: each task records what it saw when it started.
struct BatchProbe {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // Counts tasks that saw a parked count other than their round size when they started.
  std::atomic<int> wrongParked{0};
  std::atomic<int> arrivedInRound{0};
  // Counts tasks whose round did not complete within waitUntil's limit.
  std::atomic<int> stragglers{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
};

// A pool whose tasks check that all tasks of a round run at the same time
// on different workers, after every one of them has parked.
class BarrierPool {
 public:
  BarrierPool(std::size_t workers, std::size_t limit) {
    // armBarrier comes after start. From then on workers park with their task until releaseBatch
    // lets a round through.
    EXPECT_TRUE(pool.start([this](int& roundSize) { task(roundSize); }, workers, limit));
    pool.armBarrier();
  }

  void task(int roundSize) {
    ++probe.started;
    // The test expects parkedCount to still equal the round size while the round's tasks run.
    if (pool.parkedCount() != static_cast<std::uint32_t>(roundSize)) ++probe.wrongParked;
    {
      std::lock_guard g(probe.lock);
      probe.threads.insert(std::this_thread::get_id());
    }
    // Meet the others of the round; a round that was not released at once
    // would leave this waiting until the limit.
    ++probe.arrivedInRound;
    // The test resets arrivedInRound before each batch, so the count reaches roundSize, and the
    // modulo reaches 0, only when every task of the round has arrived.
    if (!waitUntil([&] { return probe.arrivedInRound.load() % roundSize == 0; })) ++probe.stragglers;
    ++probe.finished;
  }

  BatchProbe probe;
  QThreadPool<int> pool;
};

TEST(ThreadPoolTest, BarrierBatchRunsTogetherAfterEveryWorkerParked) {
  HangGuard guard("barrier batches");
  constexpr int kWorkers = 4;
  BarrierPool bp(kWorkers, kWorkers);
  for (int batch = 1; batch <= 100; ++batch) {
    bp.probe.arrivedInRound = 0;
    for (int i = 0; i < kWorkers; ++i) ASSERT_TRUE(bp.pool.push(kWorkers));
    // releaseBatch must block until the whole batch has finished, since finished and parkedCount
    // are checked as soon as it returns.
    bp.pool.releaseBatch(kWorkers);
    ASSERT_EQ(bp.probe.finished.load(), batch * kWorkers) << "batch " << batch;
    ASSERT_EQ(bp.pool.parkedCount(), 0u);
  }
  EXPECT_EQ(bp.probe.wrongParked.load(), 0);
  EXPECT_EQ(bp.probe.stragglers.load(), 0);
  // Over 100 batches each of the 4 workers must have run tasks, so a round runs on 4 distinct
  // threads.
  EXPECT_EQ(bp.probe.threads.size(), static_cast<std::size_t>(kWorkers));
}

TEST(ThreadPoolTest, NoBarrierTaskStartsBeforeTheBatchIsReleased) {
  HangGuard guard("barrier hold");
  BarrierPool bp(3, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bp.pool.push(3));
  ASSERT_TRUE(waitUntil([&] { return bp.pool.parkedCount() == 3; }));
  // While parked, no task has started its job.
  EXPECT_EQ(bp.probe.started.load(), 0);
  bp.pool.releaseBatch(3);
  EXPECT_EQ(bp.probe.finished.load(), 3);
  EXPECT_EQ(bp.probe.wrongParked.load(), 0);
}

TEST(ThreadPoolTest, OversizedBatchesFinishInsteadOfHanging) {
  struct Case {
    const char* name;
    std::size_t workers;
    std::size_t limit;
    int pushes;         // tasks offered
    unsigned release;   // n given to releaseBatch
    int accepted;       // tasks the queue takes
  };
  const Case cases[] = {
      // More tasks than workers, room in the queue: runs in rounds of 3.
      {"rounds", 3, 10, 7, 7, 7},
      // A later frame with more chunks than the pool was made for: the
      // extra pushes are refused, the accepted ones run.
      {"more than the limit", 4, 4, 6, 6, 4},
      // The owner names more than it pushed.
      {"n above the pushes", 4, 4, 2, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HangGuard guard(c.name);
    std::atomic<int> ran{0};
    QThreadPool<int> pool;
    ASSERT_TRUE(pool.start([&](int&) { ++ran; }, c.workers, c.limit));
    pool.armBarrier();
    for (int round = 0; round < 3; ++round) {
      int accepted = 0;
      for (int i = 0; i < c.pushes; ++i) accepted += pool.push(i) ? 1 : 0;
      EXPECT_EQ(accepted, c.accepted);
      pool.releaseBatch(c.release);
      // ran grows by the accepted count each round, so releaseBatch returns only after every
      // accepted task ran, even when n differs from what was pushed.
      EXPECT_EQ(ran.load(), (round + 1) * c.accepted);
      EXPECT_EQ(pool.parkedCount(), 0u);
    }
  }
}

TEST(ThreadPoolTest, BatchSmallerThanThePushesLeavesTheRestForTheNext) {
  HangGuard guard("partial batch");
  std::atomic<int> ran{0};
  QThreadPool<int> pool;
  ASSERT_TRUE(pool.start([&](int&) { ++ran; }, 4, 8));
  pool.armBarrier();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.push(i));
  // releaseBatch(2) runs only two of the four queued tasks, and the other two wait for the next
  // release. Later, an n of 5 with two queued runs those two and returns.
  pool.releaseBatch(2);
  EXPECT_EQ(ran.load(), 2);
  pool.releaseBatch(2);
  EXPECT_EQ(ran.load(), 4);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.push(i));
  pool.releaseBatch(5);
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(pool.parkedCount(), 0u);
}

// Without armBarrier, or with a barrier but no workers, releaseBatch must return rather than
// block; the HangGuard catches a block.
TEST(ThreadPoolTest, ReleaseWithoutBarrierOrWorkersReturns) {
  HangGuard guard("release without barrier");
  QThreadPool<int> plain;
  ASSERT_TRUE(plain.start([](int&) {}, 2, 2));
  plain.releaseBatch(2);
  QThreadPool<int> empty;
  empty.armBarrier();
  empty.releaseBatch(3);
}

TEST(ThreadPoolTest, ClassNamesAreTheLogNames) {
  ThreadPool base;
  QThreadPool<int> queued;
  EXPECT_STREQ(base.className(), "nkx::syo::win::ThreadPool");
  // The template reports its class name without the template argument.
  EXPECT_STREQ(queued.className(), "nkx::syo::win::QThreadPool");
}

}  // namespace
