#include "engine/control/broadcaster_timer.h"

#include <exception>
#include <memory>

#include "engine/control/control_lookup.h"
#include "engine/engine.h"
#include "engine/status/status_snapshot.h"
#include "project/composition.h"

namespace corvane::comm {

BroadcasterTimer::BroadcasterTimer(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

BroadcasterTimer::~BroadcasterTimer() {
  stop();
}

bool BroadcasterTimer::start() {
  ScopeLog scope(this, "start()");
  stop();
  engine_ = findEngineAbove(*this);
  return timer_.start([this](const GridTimer::e_tick& tick) { onTimer(tick); }, kPeriod);
}

bool BroadcasterTimer::stop() {
  ScopeLog scope(this, "stop()");
  timer_.stop();
  return true;
}

void BroadcasterTimer::onTimer(const GridTimer::e_tick&) {
  ticks_.fetch_add(1);
  Engine* e = engine_;
  if (e == nullptr) return;
  // The compositions as the last frame left them: the tick never waits
  // for the frame that holds the render lock.
  const std::shared_ptr<const e_status> status = e->statusSnapshot();
  for (const e_comp_status& comp : status->comps) {
    if (!comp.bundleFits || comp.targets.empty()) continue;
    try {
      const std::size_t size =
          project::Composition::writeStatusBundle(bundle_.data(), bundle_.size(), comp.oscBase, comp.osc);
      project::Composition::sendStatusBundle(bundle_.data(), size, comp.targets);
    } catch (const std::exception& ex) {
      // One composition's failure must not silence the others.
      error("broadcastStatus({}) failed: {}", comp.name, ex.what());
    }
  }
}

}  // namespace corvane::comm
