#pragma once

// corvane::StatusBoard: where the status readers find the state of the show
// without waiting for a frame. The GL thread holds the render lock for its
// whole frame (tens of milliseconds, far more with a 4K movie on a software
// renderer), so readers that took that lock (the info push, the OSC
// broadcaster, TCP get:status, cmd?req=info) ran at the frame's pace. Now
// the GL thread builds one e_status (status_snapshot.h) after its update
// step, still under the render lock (the tree is whole and no one changes
// it), and publishes it here; readers take the latest one.
//
// Publishing and reading swap and copy one shared pointer under a lock of
// its own that nobody holds for longer than that; a snapshot is never
// changed once published, so readers keep theirs without any lock.

#include <memory>
#include <mutex>

namespace corvane {

struct e_status;

class StatusBoard {
 public:
  // The latest snapshot; null before the first publish and after clear.
  std::shared_ptr<const e_status> read() const;
  void publish(std::shared_ptr<const e_status> status);
  void clear();

 private:
  mutable std::mutex lock_;  // guards current_; held for a pointer copy only
  std::shared_ptr<const e_status> current_;
};

}  // namespace corvane
