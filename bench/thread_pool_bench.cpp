// Barrier batches as a HAP movie runs them: n chunk tasks pushed, released
// together, waited for. Prints the time per batch for a few chunk counts,
// and the rate of a plain queue pool.

#include <atomic>
#include <chrono>
#include <cstdio>

#include "foundation/nkx/syo/win/q_thread_pool.h"

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void barrierBatches(unsigned chunks, int batches) {
  std::atomic<unsigned> done{0};
  nkx::syo::win::QThreadPool<int> pool;
  pool.start([&](int&) { done.fetch_add(1, std::memory_order_relaxed); }, chunks, chunks);
  pool.armBarrier();
  const double start = seconds();
  for (int b = 0; b < batches; ++b) {
    for (unsigned i = 0; i < chunks; ++i) pool.push(static_cast<int>(i));
    pool.releaseBatch(chunks);
  }
  const double took = seconds() - start;
  std::printf("barrier  %2u chunks: %8.1f us per batch (%u tasks run)\n", chunks,
              took / batches * 1e6, done.load());
}

void queueRate(unsigned workers, int tasks) {
  std::atomic<int> done{0};
  nkx::syo::win::QThreadPool<int> pool;
  pool.start([&](int&) { done.fetch_add(1, std::memory_order_relaxed); }, workers,
             static_cast<std::size_t>(tasks));
  const double start = seconds();
  for (int i = 0; i < tasks; ++i) pool.push(i);
  while (done.load() < tasks) std::this_thread::yield();
  const double took = seconds() - start;
  std::printf("queue    %2u workers: %8.0f tasks per second\n", workers, tasks / took);
}

}  // namespace

int main() {
  for (unsigned chunks : {1u, 4u, 8u, 16u, 32u}) barrierBatches(chunks, 2000);
  for (unsigned workers : {1u, 10u, 30u}) queueRate(workers, 200000);
  return 0;
}
