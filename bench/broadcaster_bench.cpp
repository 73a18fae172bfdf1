// Intervals of the status broadcaster's tick over 5 s: median and 99th
// percentile in milliseconds (the grid aims at 8 ms, p99 under 12 ms).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/control/grid_timer.h"

int main() {
  using clock = std::chrono::steady_clock;
  std::mutex lock;  // guards stamps
  std::vector<clock::time_point> stamps;
  corvane::comm::GridTimer timer;
  timer.start(
      [&](const corvane::comm::GridTimer::e_tick&) {
        std::lock_guard<std::mutex> g(lock);
        stamps.push_back(clock::now());
      },
      std::chrono::milliseconds(8));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  timer.stop();
  std::vector<double> gaps;
  for (std::size_t i = 1; i < stamps.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
  if (gaps.empty()) return 1;
  std::sort(gaps.begin(), gaps.end());
  std::printf("ticks %zu  median %.3f ms  p99 %.3f ms  max %.3f ms\n", stamps.size(), gaps[gaps.size() / 2],
              gaps[gaps.size() * 99 / 100], gaps.back());
  return 0;
}
