#pragma once

// A worker pool with a bounded first-in-first-out queue of tasks and one
// job that runs each task: tasks are taken in the order they were pushed
// and run concurrently on the workers. At most the limit of tasks wait in
// the queue; at most the worker count run at once.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/nkx/syo/win/thread_pool.h"

namespace nkx::syo::win {

template <typename T>
class QThreadPool : public ThreadPool {
 public:
  using Job = std::function<void(T&)>;

  QThreadPool() = default;
  // The workers stop first, so that none runs the job or touches the queue
  // once they are gone; tasks still queued are destroyed unrun.
  ~QThreadPool() override { destroy(); }

  const char* className() const override { return "nkx::syo::win::QThreadPool"; }

  // Once: stores the job (may be empty: tasks are then dropped) and starts
  // `count` workers with a queue limit of max(count, limit).
  bool start(Job job, std::size_t count, std::size_t limit) {
    std::lock_guard lock(queueMutex_);
    job_ = std::move(job);
    return create(count, limit);
  }

  // Queues the task for a worker. False, with the task not taken, when the
  // queue is full or the pool is not running; the caller disposes of it.
  bool push(T task) {
    std::lock_guard lock(queueMutex_);
    if (queue_.size() >= limit()) return false;
    // The token can go out first: the worker it wakes takes its task under
    // this lock.
    if (!signalJob()) return false;
    queue_.push_back(std::move(task));
    return true;
  }

  // Tasks waiting for a worker.
  std::size_t queued() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size();
  }

 protected:
  void process() override {
    std::optional<T> task;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) return;
      task.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (job_) job_(*task);
  }

 private:
  std::deque<T> queue_;
  mutable std::mutex queueMutex_;  // guards queue_ and the writing of job_
  Job job_;                        // set by start before any worker runs
};

}  // namespace nkx::syo::win
