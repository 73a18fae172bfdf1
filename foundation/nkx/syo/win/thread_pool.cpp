#include "foundation/nkx/syo/win/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "platform/process/thread_priority.h"

namespace nkx::syo::win {

namespace {

// Only bounds how long a worker takes to notice a stop it was not woken
// for; a job token or the stop itself wakes it at once.
constexpr std::chrono::milliseconds kTokenWait{100};

}  // namespace

ThreadPool::~ThreadPool() { destroy(); }

bool ThreadPool::create(std::size_t count, std::size_t limit) {
  ScopeLog scope(this, "create(%d,%d,%d)", static_cast<int>(count), static_cast<int>(limit), 0);
  const std::size_t lim = std::max(count, limit);
  if (lim == 0) return false;
  if (!threads_.empty() || limit_.load() != 0) return error("create: the pool runs already");

  stopping_ = false;
  semaphore_.reopen(lim);
  workers_.reserve(count);
  threads_.reserve(count);
  bool all = true;
  for (std::size_t i = 0; i < count; ++i) {
    auto record = std::make_unique<e_worker>();
    record->pool = this;
    record->index = i;
    try {
      threads_.emplace_back(&ThreadPool::worker, record.get());
    } catch (const std::system_error& e) {
      error("Cannot start worker %zu (%s)", i, e.what());
      all = false;
      break;
    }
    workers_.push_back(std::move(record));
    if (const int rc = corvane::platform::process::setNormalPriority(threads_.back()); rc != 0) {
      error("Cannot set priority (%d)", rc);
    }
  }
  if (count > 0 && workers_.empty()) {
    // No worker at all: refuse jobs rather than queue them for nobody.
    destroy();
    return false;
  }
  limit_ = lim;
  for (const auto& record : workers_) {
    while ((record->state.load() & e_worker::kStarted) == 0) std::this_thread::yield();
  }
  return all;
}

int ThreadPool::worker(e_worker* record) {
  ThreadPool& pool = *record->pool;
  record->state.fetch_or(e_worker::kStarted);
  try {
    for (;;) {
      const Semaphore::Wait got = pool.semaphore_.acquireFor(kTokenWait);
      if (got == Semaphore::Wait::Closed) break;
      if (got == Semaphore::Wait::Timeout) {
        if (pool.stopping_.load()) break;
        continue;
      }
      pool.runOne(*record);
    }
  } catch (const std::exception& e) {
    pool.error("worker %zu ended by an exception: %s", record->index, e.what());
  } catch (...) {
    pool.error("worker %zu ended by an exception", record->index);
  }
  return 0;
}

void ThreadPool::runOne(e_worker& record) {
  record.jobs.fetch_add(1);
  record.state.fetch_or(e_worker::kBusy);
  const bool barrier = barrierMode_.load() != 0;
  if (!barrier || park()) {
    // One stray exception must not end the worker (or a batch owner that
    // waits for it): log it and go on.
    try {
      process();
    } catch (const std::exception& e) {
      error("worker %zu: job failed: %s", record.index, e.what());
    } catch (...) {
      error("worker %zu: job failed", record.index);
    }
    if (barrier) finishJob();
  }
  record.state.fetch_and(static_cast<std::uint8_t>(~e_worker::kBusy));
}

bool ThreadPool::park() {
  std::unique_lock lock(poolMutex_);
  // A worker done with its job of an open round waits for the round to end,
  // so that it is counted for the next one.
  gateCv_.wait(lock, [this] { return !roundOpen_ || stopping_.load(); });
  if (stopping_.load()) return false;
  ++waiting_;
  parkedCount_ = waiting_;
  ownerCv_.notify_all();
  gateCv_.wait(lock, [this] { return tickets_ > 0 || stopping_.load(); });
  --waiting_;
  // A worker that was let through runs its job even when the pool stops
  // meanwhile: the batch owner counts on it.
  if (tickets_ == 0) return false;
  --tickets_;
  return true;
}

void ThreadPool::finishJob() {
  {
    std::lock_guard lock(poolMutex_);
    ++finished_;
  }
  ownerCv_.notify_all();
}

bool ThreadPool::signalJob() {
  if (limit_.load() == 0 || stopping_.load()) return false;
  const bool counted = barrierMode_.load() != 0;
  // Counted before the token goes out, so the batch owner sees it.
  if (counted) unbatched_.fetch_add(1);
  if (!semaphore_.release(1)) {
    if (counted) unbatched_.fetch_sub(1);
    return false;
  }
  return true;
}

void ThreadPool::armBarrier() {
  std::lock_guard lock(poolMutex_);
  if (barrierMode_.load() != 0) return;
  barrierMode_ = 1;
  parkedCount_ = 0;
  waiting_ = 0;
  tickets_ = 0;
  roundOpen_ = false;
  unbatched_ = 0;
}

bool ThreadPool::runRound(std::uint32_t round) {
  std::unique_lock lock(poolMutex_);
  ownerCv_.wait(lock, [&] { return waiting_ >= round || stopping_.load(); });
  if (stopping_.load()) return false;
  // Exactly `round` parked workers go through; one parked for a later
  // batch stays where it is.
  tickets_ = round;
  finished_ = 0;
  roundOpen_ = true;
  parkedCount_ = round;
  gateCv_.notify_all();
  ownerCv_.wait(lock, [&] { return finished_ >= round; });
  return true;
}

void ThreadPool::releaseBatch(unsigned n) {
  if (barrierMode_.load() == 0 || workers_.empty()) return;
  // Only jobs that were accepted can park a worker: waiting for more would
  // never end. Pushes only add to the count, so what is read here can be
  // taken.
  std::uint64_t remaining = std::min<std::uint64_t>(n, unbatched_.load());
  unbatched_.fetch_sub(remaining);
  while (remaining > 0) {
    const auto round = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, workers_.size()));
    if (!runRound(round)) break;  // the pool stops
    remaining -= round;
    resetBarrier();
  }
  resetBarrier();
}

void ThreadPool::resetBarrier() {
  {
    std::lock_guard lock(poolMutex_);
    roundOpen_ = false;
    parkedCount_ = waiting_;
  }
  gateCv_.notify_all();
}

void ThreadPool::destroy() {
  if (threads_.empty() && limit_.load() == 0) return;
  limit_ = 0;  // refuse new jobs at once
  {
    std::lock_guard lock(poolMutex_);
    stopping_ = true;
  }
  gateCv_.notify_all();
  ownerCv_.notify_all();
  semaphore_.close();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  workers_.clear();
  std::lock_guard lock(poolMutex_);
  waiting_ = 0;
  tickets_ = 0;
  parkedCount_ = 0;
  roundOpen_ = false;
  unbatched_ = 0;
}

}  // namespace nkx::syo::win
