#pragma once
// A mutex that hands itself over in the order it was asked for.
//
// The GL thread holds the render lock for most of each frame and asks for
// it again as soon as the frame is drawn. With a plain mutex it wins that
// race nearly every time, so a show-control command or a main-loop turn
// could wait many frames for its turn. Here each waiter gets the lock as
// soon as the holder in front of it lets go: at most a frame's wait.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nkx {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(m_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }

  bool try_lock() {
    std::lock_guard<std::mutex> guard(m_);
    if (next_ != serving_) return false;
    ++next_;
    return true;
  }

  // Callers in line behind the holder.
  std::uint64_t waiting() {
    std::lock_guard<std::mutex> guard(m_);
    return next_ == serving_ ? 0 : next_ - serving_ - 1;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> guard(m_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the ticket the next caller draws
  std::uint64_t serving_ = 0;  // the ticket whose turn it is
};

}  // namespace nkx
