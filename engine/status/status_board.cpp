#include "engine/status/status_board.h"

#include <utility>

namespace corvane {

std::shared_ptr<const e_status> StatusBoard::read() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

void StatusBoard::publish(std::shared_ptr<const e_status> status) {
  std::shared_ptr<const e_status> old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = std::exchange(current_, std::move(status));
  }
  // The previous snapshot goes here, outside the lock, unless a reader
  // still holds it.
}

void StatusBoard::clear() { publish(nullptr); }

}  // namespace corvane
