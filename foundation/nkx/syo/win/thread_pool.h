#pragma once

// A fixed set of worker threads fed by a counting semaphore: every job
// token wakes one worker, which runs process().
//
// Barrier mode (armBarrier) holds a batch back until each of its jobs has
// been taken by a worker of its own, then lets them all run at once, and
// releaseBatch returns when all of them have finished. A batch larger than
// the worker count runs in rounds of at most the worker count.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/nkx/log.h"
#include "foundation/nkx/syo/semaphore.h"

namespace nkx::syo::win {

class ThreadPool : public nkx::log::Obj {
 public:
  struct e_worker {
    static constexpr std::uint8_t kStarted = 1;
    static constexpr std::uint8_t kBusy = 2;

    ThreadPool* pool = nullptr;
    std::size_t index = 0;             // position in the pool, from 0
    std::atomic<std::uint64_t> jobs{0};  // job tokens taken so far
    std::atomic<std::uint8_t> state{0};  // kStarted | kBusy
  };

  ThreadPool() = default;
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  const char* className() const override { return "nkx::syo::win::ThreadPool"; }

  // Starts `count` workers; the queue limit is the larger of count and
  // limit. False when both are 0 (nothing started) or when not every worker
  // could be started (the ones that run are kept). Returns once every
  // started worker runs.
  bool create(std::size_t count, std::size_t limit);

  // Stops the workers (a running job finishes first; tokens not yet taken
  // are dropped) and waits until every worker thread has ended.
  void destroy();

  // Switches barrier mode on, once; it stays on for the pool's life.
  void armBarrier();

  // Runs the batch of the last n accepted jobs (fewer when fewer were
  // accepted since the previous batch) and returns when all of them have
  // finished. Returns at once without barrier mode or without workers.
  void releaseBatch(unsigned n);

  // Ends the current round: the parked count drops to the workers that
  // already wait for the next one (0 between batches).
  void resetBarrier();

  std::size_t workerCount() const { return workers_.size(); }
  std::uint64_t limit() const { return limit_.load(); }
  bool barrierMode() const { return barrierMode_.load() != 0; }
  // Workers of the current round that wait at the barrier or, once it has
  // opened, run their job; 0 between batches.
  std::uint32_t parkedCount() const { return parkedCount_.load(); }
  bool isStopping() const { return stopping_.load(); }
  const e_worker* workerRecord(std::size_t i) const {
    return i < workers_.size() ? workers_[i].get() : nullptr;
  }

 protected:
  // One job runs on a worker. Nothing in the base.
  virtual void process() {}

  // Hands out one job token (the caller has queued the job). False when the
  // pool is not running.
  bool signalJob();

 private:
  static int worker(e_worker* record);
  void runOne(e_worker& record);
  // Barrier mode: waits until the batch owner opens the barrier; false when
  // the pool stops instead.
  bool park();
  // Opens the barrier for `round` parked workers and waits until their jobs
  // are done; false when the pool stops first.
  bool runRound(std::uint32_t round);
  void finishJob();

  std::vector<std::unique_ptr<e_worker>> workers_;

  // Guards the barrier state below (parking, opening, finishing a round).
  std::mutex poolMutex_;
  std::condition_variable gateCv_;   // parked workers wait here
  std::condition_variable ownerCv_;  // the batch owner waits here
  std::atomic<std::uint8_t> barrierMode_{0};
  std::atomic<std::uint32_t> parkedCount_{0};
  std::uint32_t waiting_ = 0;   // workers parked at the barrier
  std::uint32_t tickets_ = 0;   // parked workers the open round still lets through
  bool roundOpen_ = false;      // a round's jobs run; new parkers wait for its end
  std::uint32_t finished_ = 0;  // jobs of the open round that are done

  // Jobs accepted in barrier mode that no batch has run yet.
  std::atomic<std::uint64_t> unbatched_{0};

  Semaphore semaphore_{0};
  std::atomic<std::uint64_t> limit_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace nkx::syo::win
