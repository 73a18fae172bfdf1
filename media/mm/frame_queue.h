#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "media/mm/frame.h"

namespace nkx::mm {

// The preallocated ring of frames between a media's decode worker, the GL
// thread and the audio threads (200 video, 1000 audio frames per media).
// Frames are allocated once and keep their addresses until clear(); nothing
// is allocated while the media plays.
class FrameQueue {
 public:
  static constexpr std::size_t kVideoFrames = 200;
  static constexpr std::size_t kAudioFrames = 1000;
  // Ticks a frame survives once filled, and once it was last inside a window.
  static constexpr std::int64_t kFilledCountdown = 20;
  static constexpr std::int64_t kWindowCountdown = 10;

  using FrameFn = std::function<void(Frame&)>;
  using FramePredicate = std::function<bool(const Frame&)>;

  FrameQueue() = default;
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Appends count free frames.
  void allocate(std::size_t count);
  // Deletes every frame. Only once no other thread can hold a frame pointer
  // (worker ended, audio stream removed, textures released).
  void clear();

  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // The first free frame in ring order, now taken (state 1) with an empty
  // interval and no countdown, so the bookkeeping leaves it alone while it
  // is filled; `onTaken` runs on it with the lock still held. Null when no
  // frame is free.
  Frame* takeFree(const FrameFn& onTaken = {});

  // Marks a filled frame: its interval, the interval shifted by the loop
  // offset, the state (2, or 1 for a frame that keeps a source object until
  // upload) and the countdown of a new frame. A source object given here
  // is stored in the same step, so that no reader sees the frame without it.
  void publish(Frame& frame, double t0, double t1, double loopOffset,
               std::int32_t state = Frame::kReady, void* sourceObject = nullptr);
  // Writes a frame's state under the lock (upload 2 -> 3, a failed fill back to 0).
  void setState(Frame& frame, std::int32_t state);

  // The first frame in ring order with at least minState whose interval
  // contains time; null when none.
  Frame* findAt(double time, std::int32_t minState);
  // The same, running fn on the frame while the lock is held, so that the
  // bookkeeping cannot release or reuse it meanwhile. False when none.
  bool withFrameAt(double time, std::int32_t minState, const std::function<void(const Frame&)>& fn);
  // Whether `frame` still has at least minState and contains time.
  bool stillCovers(const Frame* frame, double time, std::int32_t minState);

  // One GL tick of bookkeeping: every busy frame that `inWindow` accepts
  // gets the window countdown; then every busy frame with a countdown above
  // 0 counts down, and one that reaches 0 is handed to `release` and freed.
  // All under the lock. Returns the number of frames released.
  std::size_t tick(const FramePredicate& inWindow, const FrameFn& release);

  // Runs fn on every frame in ring order, under the lock.
  void forEach(const std::function<void(Frame&)>& fn);
  void forEach(const std::function<void(const Frame&)>& fn) const;

  // Busy frames / frames in a state.
  std::size_t countBusy() const;
  std::size_t countState(std::int32_t state) const;

  // Guards every frame's state, intervals and countdown, and the ring itself.
  std::mutex& mutex() const { return lock_; }

 private:
  mutable std::mutex lock_;
  std::deque<std::unique_ptr<Frame>> frames_;  // guarded by lock_
};

}  // namespace nkx::mm
