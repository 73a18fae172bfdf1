#include "engine/control/broadcaster_timer.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/control/control_lookup.h"
#include "engine/engine.h"
#include "project/composition.h"
#include "project/project.h"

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
  std::size_t count = 0;
  {
    // The project's children change under the render lock (web API, main
    // loop, GL thread), so the walk and the status reads hold it too.
    std::lock_guard<std::mutex> lock(e->renderLock);
    Project* project = findProjectOf(*e);
    if (project == nullptr) return;
    for (project::Composition* comp : project->getChildren<project::Composition>()) {
      try {
        const std::size_t size = comp->buildStatusBundle();
        if (size == 0 || size > comp->oscBuffer.size()) continue;
        if (outgoing_.size() <= count) outgoing_.emplace_back();
        e_outgoing& out = outgoing_[count];
        std::copy_n(comp->oscBuffer.begin(), size, out.bytes.begin());
        out.size = size;
        out.targets = comp->getStatusTargets();
        ++count;
      } catch (const std::exception& ex) {
        // One composition's failure must not silence the others.
        error("broadcastStatus({}) failed: {}", comp->name(), ex.what());
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i)
    project::Composition::sendStatusBundle(outgoing_[i].bytes.data(), outgoing_[i].size,
                                           outgoing_[i].targets);
}

}  // namespace corvane::comm
