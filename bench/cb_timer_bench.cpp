// The callback timer's real interval: ticks for two seconds, then the mean,
// smallest and largest gap between ticks and how late ticks came.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/nkx/syo/cb_timer.h"

int main() {
  std::mutex lock;  // guards stamps
  std::vector<double> stamps;
  nkx::syo::CBTimer timer;
  timer.start([&](nkx::syo::CBTimer::e_timer& e) {
    std::lock_guard g(lock);
    stamps.push_back(e.seconds);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  timer.stop();

  std::lock_guard g(lock);
  if (stamps.size() < 2) {
    std::printf("too few ticks: %zu\n", stamps.size());
    return 1;
  }
  double sum = 0.0, least = 1e9, most = 0.0;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    const double gap = (stamps[i] - stamps[i - 1]) * 1000.0;
    sum += gap;
    least = std::min(least, gap);
    most = std::max(most, gap);
  }
  const double period = static_cast<double>(nkx::syo::CBTimer::kPeriodMs);
  std::printf("%zu ticks, gap mean %.3f ms, min %.3f ms, max %.3f ms (period %.0f ms, late by up to %.3f ms)\n",
              stamps.size(), sum / static_cast<double>(stamps.size() - 1), least, most, period,
              most - period);
  return 0;
}
