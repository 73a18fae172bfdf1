#pragma once

// corvane::comm::BroadcasterTimer: the comm child "comm-broadcaster-timer".
// Every 8 ms, on its own thread and on a fixed grid, each composition that
// is a direct child of the project sends its OSC status bundle to the
// "osc-send" addresses, in child order. The bundles and their addresses are
// built under the render lock (the GL thread ticks the same compositions
// and the tree may change); they are sent after the lock is released.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/control/grid_timer.h"
#include "foundation/obj.h"
#include "project/composition.h"

namespace corvane {
class Engine;
}

namespace corvane::comm {

class BroadcasterTimer : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::comm::BroadcasterTimer", "class corvane::Obj")

  static constexpr std::chrono::milliseconds kPeriod{8};

  BroadcasterTimer(Obj* parent, std::string name);
  ~BroadcasterTimer() override;

  // Stops, then starts the timer thread; whether it was started.
  bool start();
  // Returns when the timer thread has ended. True.
  bool stop();

  // One tick: the status of every composition of the project.
  void onTimer(const GridTimer::e_tick& tick);

  GridTimer::State state() const { return timer_.state(); }
  // Ticks run since construction (all starts together).
  std::uint64_t tickCount() const { return ticks_.load(); }

 private:
  // One composition's bundle of a tick, copied out of its buffer.
  struct e_outgoing {
    std::array<std::uint8_t, 1024> bytes{};
    std::size_t size = 0;
    std::vector<project::Composition::e_status_target> targets;
  };
  // Timer thread only; kept between ticks so that a tick allocates nothing
  // once the project's compositions have been seen.
  std::vector<e_outgoing> outgoing_;

  std::atomic<std::uint64_t> ticks_{0};
  Engine* engine_ = nullptr;  // set by start() while no tick runs
  GridTimer timer_;  // last member: its thread ends before the rest goes
};

}  // namespace corvane::comm
