#pragma once

// corvane::comm::BroadcasterTimer: the comm child "comm-broadcaster-timer".
// Every 8 ms, on its own thread and on a fixed grid, each composition that
// is a direct child of the project sends its OSC status bundle to the
// "osc-send" addresses, in child order. The values and the addresses come
// from the Engine's status snapshot (Engine::statusSnapshot), which the GL
// thread publishes each frame, so a tick never waits for the render lock;
// each bundle is stamped when it is sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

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
  // Timer thread only: the bundle being sent, as large as a composition's.
  decltype(project::Composition::oscBuffer) bundle_{};

  std::atomic<std::uint64_t> ticks_{0};
  Engine* engine_ = nullptr;  // set by start() while no tick runs
  GridTimer timer_;  // last member: its thread ends before the rest goes
};

}  // namespace corvane::comm
