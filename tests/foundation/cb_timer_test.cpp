// ctest-labels: threads
#include "foundation/nkx/syo/cb_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/hang_guard.h"

namespace {

using nkx::syo::CBTimer;
using corvane::test::HangGuard;
using corvane::test::waitUntil;

// Tests nkx::syo::CBTimer: start() runs one thread that calls the callback once a period with an
// e_timer carrying the stamp in seconds, a tick count and the timer itself, and stop() or
// destruction ends that thread. Recorder stores each tick under its mutex and counts calls that
// overlap, and threadsOfThisProcess counts /proc/self/task entries to check that the timer's
// thread comes and goes. The tests cover a refused empty callback, first-tick timing and counting,
// a slow callback that is not followed by catch-up ticks, restart and stop, stop from inside the
// callback, a throwing callback, and destruction while running. kPeriod is the 8 ms that period()
// reports, written in seconds.
constexpr double kPeriod = 0.008;
// Stamps of two ticks come from clock reads taken a few instructions apart
// from the ones that decide the tick.
constexpr double kSlack = 0.0005;

struct Tick {
  double seconds;
  std::uint64_t count;
};

// Collects the ticks a callback sees.
struct Recorder {
  std::mutex lock;  // guards ticks
  std::vector<Tick> ticks;
  // inside counts callbacks currently running; if fetch_add sees a nonzero value another call had
  // not yet returned, so overlaps counts concurrent calls, which the tests expect to stay 0.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};

  // busyOnFirst makes only the tick with count 1 sleep; the zero default means no sleep.
  CBTimer::Callback callback(std::chrono::milliseconds busyOnFirst = {}) {
    return [this, busyOnFirst](CBTimer::e_timer& e) {
      if (inside.fetch_add(1) != 0) ++overlaps;
      {
        std::lock_guard g(lock);
        ticks.push_back({e.seconds, e.count});
      }
      if (e.count == 1 && busyOnFirst.count() > 0) std::this_thread::sleep_for(busyOnFirst);
      --inside;
    };
  }
  std::size_t size() {
    std::lock_guard g(lock);
    return ticks.size();
  }
  std::vector<Tick> copy() {
    std::lock_guard g(lock);
    return ticks;
  }
};

std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(CBTimerTest, NewTimerIsIdleAndEmptyCallbackIsRefused) {
  CBTimer timer;
  EXPECT_EQ(timer.state(), CBTimer::Idle);
  EXPECT_EQ(timer.period(), 0u);
  EXPECT_FALSE(timer.start({}));
  EXPECT_EQ(timer.state(), CBTimer::Idle);
  timer.stop();
  EXPECT_EQ(timer.state(), CBTimer::Idle);
}

TEST(CBTimerTest, FirstTickComesOnePeriodAfterStartWithCountOne) {
  HangGuard guard("first tick");
  Recorder rec;
  CBTimer timer;
  ASSERT_TRUE(timer.start(rec.callback()));
  EXPECT_EQ(timer.period(), 8u);
  ASSERT_TRUE(waitUntil([&] { return rec.size() >= 5; }));
  timer.stop();
  const auto ticks = rec.copy();
  EXPECT_EQ(ticks[0].count, 1u);
  // The first stamp must be at least one period minus slack, 0.008 - 0.0005 = 0.0075 s.
  EXPECT_GE(ticks[0].seconds, kPeriod - kSlack);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].count, i + 1);
    EXPECT_GE(ticks[i].seconds - ticks[i - 1].seconds, kPeriod - kSlack) << "tick " << i + 1;
  }
  EXPECT_EQ(rec.overlaps.load(), 0);
  // timeToNextTick is compared against 8.0, the period in the same unit period() uses.
  EXPECT_GE(timer.timeToNextTick(), 0.0);
  EXPECT_LE(timer.timeToNextTick(), 8.0);
}

TEST(CBTimerTest, SlowCallbackIsFollowedByOneTickWithoutReplay) {
  HangGuard guard("slow callback");
  Recorder rec;
  CBTimer timer;
  ASSERT_TRUE(timer.start(rec.callback(std::chrono::milliseconds(20))));
  ASSERT_TRUE(waitUntil([&] { return rec.size() >= 4; }));
  timer.stop();
  const auto ticks = rec.copy();
  // The 20 ms cover two and a half periods; none of them is made up: the
  // ticks keep counting by one and stay a period apart.
  EXPECT_GE(ticks[1].seconds - ticks[0].seconds, 0.020);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].count, ticks[i - 1].count + 1);
    EXPECT_GE(ticks[i].seconds - ticks[i - 1].seconds, kPeriod - kSlack) << "tick " << i + 1;
  }
  // Stores the measured gap in the test report for inspection; nothing is asserted on it.
  RecordProperty("second_tick_after_first_ms",
                 std::to_string((ticks[1].seconds - ticks[0].seconds) * 1000.0));
}

TEST(CBTimerTest, NoCallAfterStopAndRestartKeepsOneThread) {
  HangGuard guard("restart");
  const std::size_t baseline = threadsOfThisProcess();
  Recorder rec;
  CBTimer timer;
  ASSERT_TRUE(timer.start(rec.callback()));
  ASSERT_TRUE(waitUntil([&] { return rec.size() >= 2; }));
  // A running timer adds exactly one thread to the process.
  EXPECT_EQ(threadsOfThisProcess(), baseline + 1);

  // Restart while running: the old thread ends before the new one starts.
  ASSERT_TRUE(timer.start(rec.callback()));
  const std::size_t before = rec.size();
  ASSERT_TRUE(waitUntil([&] { return rec.size() >= before + 2; }));
  // The thread count is back at baseline + 1, so the first thread has ended.
  EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() == baseline + 1; }));
  EXPECT_EQ(rec.overlaps.load(), 0);

  timer.stop();
  EXPECT_EQ(timer.state(), CBTimer::Idle);
  const std::size_t atStop = rec.size();
  // 30 ms covers more than three 8 ms periods, so any tick after stop would have been recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rec.size(), atStop);
  EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() == baseline; }));

  // The restarted thread counts from 1 again.
  const auto ticks = rec.copy();
  std::size_t restarts = 0;
  // Index 0 is the first start's tick 1, so any later count of 1 marks a restart.
  for (std::size_t i = 1; i < ticks.size(); ++i) restarts += ticks[i].count == 1 ? 1 : 0;
  EXPECT_EQ(restarts, 1u);
}

TEST(CBTimerTest, StopFromTheCallbackEndsTheThread) {
  HangGuard guard("stop from callback");
  std::atomic<int> calls{0};
  CBTimer timer;
  ASSERT_TRUE(timer.start([&](CBTimer::e_timer& e) {
    ++calls;
    e.timer->stop();
  }));
  // A stop called from inside the callback leaves the state at ThreadEnded; the stop called
  // afterwards from outside brings it to Idle.
  ASSERT_TRUE(waitUntil([&] { return timer.state() == CBTimer::ThreadEnded; }));
  EXPECT_EQ(calls.load(), 1);
  timer.stop();
  EXPECT_EQ(timer.state(), CBTimer::Idle);
}

TEST(CBTimerTest, ThrowingCallbackKeepsTicking) {
  HangGuard guard("throwing callback");
  std::atomic<int> calls{0};
  CBTimer timer;
  ASSERT_TRUE(timer.start([&](CBTimer::e_timer&) {
    ++calls;
    // The exception leaves the callback, and the calls counter reaching 3 shows the timer kept
    // calling it.
    throw std::runtime_error("stray");
  }));
  EXPECT_TRUE(waitUntil([&] { return calls.load() >= 3; }));
  timer.stop();
}

TEST(CBTimerTest, DestroyingARunningTimerStopsItsThread) {
  HangGuard guard("destroy running");
  // The counter is shared with the callback by value, so it stays valid after the timer is gone.
  auto calls = std::make_shared<std::atomic<int>>(0);
  const std::size_t baseline = threadsOfThisProcess();
  {
    auto timer = std::make_unique<CBTimer>();
    ASSERT_TRUE(timer->start([calls](CBTimer::e_timer& e) {
      ++*calls;
      // Touches the timer: after a destruction without stop this would be
      // a use after free.
      EXPECT_EQ(e.timer->state(), CBTimer::Running);
    }));
    ASSERT_TRUE(waitUntil([&] { return calls->load() >= 2; }));
  }
  const int atDestroy = calls->load();
  EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() == baseline; }));
  // 20 ms is more than two periods; an unchanged count shows no call came after destruction.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls->load(), atDestroy);
}

}  // namespace
