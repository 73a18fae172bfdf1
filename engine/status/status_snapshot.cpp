// The status snapshot: built from the tree under the render lock, published
// on the Engine's status board, read by every status reader.

#include "engine/status/status_snapshot.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "engine/control/tcp_cmd_server.h"
#include "engine/engine.h"
#include "engine/status/status_board.h"
#include "project/project.h"

namespace corvane {

const e_comp_status* e_status::findComposition(const std::string& path, bool& known) const {
  known = true;
  if (path.empty() || !hasProject) return nullptr;
  if (path.find('.') != std::string::npos) {
    known = false;
    return nullptr;
  }
  for (const e_comp_status& c : comps)
    if (c.reachable && c.name == path) return &c;
  return nullptr;
}

std::shared_ptr<const e_status> Engine::buildStatus() {
  auto status = std::make_shared<e_status>();
  status->info = buildInfo();
  Project* project = findByPath<Project>("project");
  if (project == nullptr) return status;
  status->hasProject = true;
  std::unordered_set<std::string> seen;
  for (const auto& child : project->children()) {
    const bool first = seen.insert(child->name()).second;
    if (!child->isFamily<project::Composition>()) continue;
    auto& comp = static_cast<project::Composition&>(*child);
    e_comp_status c;
    c.name = comp.name();
    c.reachable = first;
    c.line = comm::statusLineOf(comp);
    // The kind's status step runs here, once per snapshot.
    c.bundleFits = comp.buildStatusBundle() > 0;
    c.osc = comp.oscStatus();
    c.oscBase = comp.oscAddressBase();
    c.targets = comp.getStatusTargets();
    status->comps.push_back(std::move(c));
  }
  return status;
}

void Engine::publishStatus() {
  if (glState.load() != kGlRunning) return;
  try {
    statusBoard.publish(buildStatus());
  } catch (const std::exception& e) {
    // The readers keep the last snapshot; the frame goes on.
    error("publishStatus: {}", e.what());
  }
}

std::shared_ptr<const e_status> Engine::publishedStatus() const {
  return glState.load() == kGlRunning ? statusBoard.read() : nullptr;
}

std::shared_ptr<const e_status> Engine::statusSnapshot() {
  if (std::shared_ptr<const e_status> published = publishedStatus()) return published;
  // No frames come (or none has published yet): nothing holds the lock
  // for long, so build one now.
  std::lock_guard<nkx::FifoMutex> lock(renderLock);
  return buildStatus();
}

}  // namespace corvane
