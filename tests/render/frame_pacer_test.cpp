// ctest-libs: corvane_platform
#include "platform/gl/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::gl::FramePacer;

// A clock that only moves when the frame works or the pacer sleeps.
struct FakeTime {
  std::chrono::nanoseconds now{1'000'000'000};
  std::vector<std::chrono::nanoseconds> sleeps;

  FramePacer pacer(double hz) {
    return FramePacer(hz, [this] { return now; },
                      [this](std::chrono::nanoseconds d) {
                        sleeps.push_back(d);
                        now += d;
                      });
  }
};

TEST(FramePacer, SleepsToTheEndOfEachSlot) {
  struct Case {
    const char* name;
    double hz;
    std::vector<std::chrono::milliseconds> work;   // frame time before each pace()
    std::vector<std::chrono::milliseconds> slept;  // what each pace() slept
    uint64_t resyncs;
  };
  const Case cases[] = {
      {"first call starts the grid", 50, {5ms}, {0ms}, 0},
      {"short frames sleep the rest", 50, {0ms, 5ms, 12ms, 19ms}, {0ms, 15ms, 8ms, 1ms}, 0},
      {"exact frame does not sleep", 50, {0ms, 20ms, 5ms}, {0ms, 0ms, 15ms}, 0},
      // 5 ms late: the next slot ends 20 ms after the missed one, so the next
      // frame gets 15 ms less sleep and the average rate holds.
      {"small overrun is absorbed", 50, {0ms, 25ms, 2ms}, {0ms, 0ms, 13ms}, 0},
      // A whole period late: the grid moves to now, no burst of frames.
      {"long overrun resyncs", 50, {0ms, 70ms, 5ms, 5ms}, {0ms, 0ms, 15ms, 15ms}, 1},
      {"100 Hz", 100, {0ms, 4ms}, {0ms, 6ms}, 0},
  };
  for (const auto& c : cases) {
    FakeTime t;
    auto pacer = t.pacer(c.hz);
    std::vector<std::chrono::milliseconds> slept;
    for (auto w : c.work) {
      t.now += w;
      slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pacer.pace()));
    }
    EXPECT_EQ(slept, c.slept) << c.name;
    EXPECT_EQ(pacer.resyncs(), c.resyncs) << c.name;
  }
}

TEST(FramePacer, DefaultsTo60HzAndTurnsOffAtZero) {
  FakeTime t;
  FramePacer pacer(FramePacer::kDefaultRate, [&t] { return t.now; },
                   [&t](std::chrono::nanoseconds d) { t.sleeps.push_back(d); t.now += d; });
  EXPECT_EQ(pacer.period(), 16'666'667ns);

  // 60 frames of 1 ms take one second of clock time (within rounding).
  const auto start = t.now;
  for (int i = 0; i < 61; ++i) {
    t.now += 1ms;
    pacer.pace();
  }
  const auto spent = t.now - start;
  EXPECT_GE(spent, 1000ms);
  EXPECT_LE(spent, 1002ms);

  struct Case {
    const char* name;
    double hz;
  };
  const Case off[] = {{"zero", 0}, {"negative", -30}, {"not a number", std::nan("")}};
  for (const auto& c : off) {
    pacer.setRate(c.hz);
    t.sleeps.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pacer.pace(), 0ns) << c.name;
    EXPECT_TRUE(t.sleeps.empty()) << c.name;
  }
}

TEST(FramePacer, ResetStartsANewGrid) {
  FakeTime t;
  auto pacer = t.pacer(50);
  pacer.pace();
  t.now += 500ms;  // e.g. the window was hidden
  pacer.reset();
  EXPECT_EQ(pacer.pace(), 0ns);
  t.now += 4ms;
  EXPECT_EQ(pacer.pace(), 16ms);
  EXPECT_EQ(pacer.resyncs(), 0u);
}

}  // namespace
}  // namespace corvane
