/*
 * Keeps a media's frames in one locked deque and moves them through the free, taken, ready and
 * uploaded states. A worker takes a free frame with takeFree and marks it filled with publish.
 * Readers find frames by time with findAt, withFrameAt or stillCovers. Once per GL tick, tick
 * extends the frames inside the play window and frees those whose countdown runs out. Every access
 * to the deque and to the frames' state, intervals and countdown goes through lock_.
 */
#include "media/mm/frame_queue.h"

namespace nkx::mm {

FrameQueue::~FrameQueue() { clear(); }

void FrameQueue::allocate(std::size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  for (std::size_t i = 0; i < count; ++i) frames_.push_back(std::make_unique<Frame>());
}

void FrameQueue::clear() {
  // The frames are moved out under the lock and destroyed after it is released, when gone leaves
  // scope.
  std::deque<std::unique_ptr<Frame>> gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    gone.swap(frames_);
  }
}

std::size_t FrameQueue::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_.size();
}

Frame* FrameQueue::takeFree(const FrameFn& onTaken) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& frame : frames_) {
    if (frame->state != Frame::kFree) continue;
    frame->state = Frame::kTaken;
    // The empty [0, 0) interval keeps findAt from returning the half-filled frame. The countdown
    // of 0 keeps tick from freeing it.
    frame->t0 = frame->t1 = frame->loopT0 = frame->loopT1 = 0.0;
    frame->releaseCountdown = 0;
    if (onTaken) onTaken(*frame);
    return frame.get();
  }
  return nullptr;
}

void FrameQueue::publish(Frame& frame, double t0, double t1, double loopOffset,
                         std::int32_t state, void* sourceObject) {
  std::lock_guard<std::mutex> guard(lock_);
  // A null source object leaves any stored one in place.
  if (sourceObject != nullptr) frame.sourceObject = sourceObject;
  frame.t0 = t0;
  frame.t1 = t1;
  frame.loopT0 = t0 + loopOffset;
  frame.loopT1 = t1 + loopOffset;
  frame.releaseCountdown = kFilledCountdown;
  frame.state = state;
}

void FrameQueue::setState(Frame& frame, std::int32_t state) {
  std::lock_guard<std::mutex> guard(lock_);
  frame.state = state;
}

Frame* FrameQueue::findAt(double time, std::int32_t minState) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& frame : frames_) {
    if (frame->state >= minState && frame->contains(time)) return frame.get();
  }
  return nullptr;
}

bool FrameQueue::withFrameAt(double time, std::int32_t minState,
                             const std::function<void(const Frame&)>& fn) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& frame : frames_) {
    if (frame->state >= minState && frame->contains(time)) {
      fn(*frame);
      return true;
    }
  }
  return false;
}

bool FrameQueue::stillCovers(const Frame* frame, double time, std::int32_t minState) {
  if (frame == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return frame->state >= minState && frame->contains(time);
}

std::size_t FrameQueue::tick(const FramePredicate& inWindow, const FrameFn& release) {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t released = 0;
  for (auto& frame : frames_) {
    // A frame in the window is reset to 10 and then counted down to 9, so it is freed on the 9th
    // tick after the last tick that found it in the window. A newly published frame that is never
    // in the window is freed on its 20th tick.
    if (frame->busy() && inWindow && inWindow(*frame)) frame->releaseCountdown = kWindowCountdown;
  }
  for (auto& frame : frames_) {
    if (!frame->busy() || frame->releaseCountdown <= 0) continue;
    if (--frame->releaseCountdown > 0) continue;
    // release runs under the lock before the frame turns free, so takeFree cannot reuse the frame
    // in between.
    if (release) release(*frame);
    frame->state = Frame::kFree;
    ++released;
  }
  return released;
}

void FrameQueue::forEach(const std::function<void(Frame&)>& fn) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& frame : frames_) fn(*frame);
}

void FrameQueue::forEach(const std::function<void(const Frame&)>& fn) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& frame : frames_) fn(*frame);
}

std::size_t FrameQueue::countBusy() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t n = 0;
  for (const auto& frame : frames_) n += frame->busy() ? 1 : 0;
  return n;
}

std::size_t FrameQueue::countState(std::int32_t state) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t n = 0;
  for (const auto& frame : frames_) n += frame->state == state ? 1 : 0;
  return n;
}

}  // namespace nkx::mm
