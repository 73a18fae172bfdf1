// The Engine's performance counters, kept by its registry.

#include "engine/engine.h"
#include "foundation/perf.h"

namespace corvane {

// The registry logs the "startPerf()" scope on the Engine.
bool Engine::startPerf() { return perfRegistry.startPerf(this); }

Perf* Engine::addPerf(const std::string& name, const std::string& group,
                      const std::string& niceName, const std::string& description,
                      const std::string& units, const std::string& profile) {
  return perfRegistry.addPerf(name, group, niceName, description, units, profile);
}

Perf* Engine::getPerf(const std::string& name) { return perfRegistry.getPerf(name); }

}  // namespace corvane
