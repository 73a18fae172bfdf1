// The tray menu's transport commands for every composition at once. A
// composition that follows a sync master is left to it: the master passes
// each command on to its clients.

#include <mutex>

#include "engine/engine.h"
#include "project/composition.h"
#include "project/project.h"

namespace corvane {

namespace {

template <typename F>
bool forEachFreeComposition(Engine& engine, F&& command) {
  // Transport walks media and other compositions, which the GL thread
  // changes inside its frame.
  std::lock_guard<nkx::FifoMutex> guard(engine.renderLock);
  Project* project = engine.findByPath<Project>("project");
  if (project == nullptr) return false;
  for (project::Composition* comp : project->getChildren<project::Composition>())
    if (comp->getSyncMaster() == nullptr) command(*comp);
  return true;
}

}  // namespace

bool Engine::playAllCompositions() {
  return forEachFreeComposition(*this, [](project::Composition& c) { c.play(""); });
}

bool Engine::pauseAllCompositions() {
  return forEachFreeComposition(*this, [](project::Composition& c) { c.pause(); });
}

bool Engine::stopAllCompositions() {
  return forEachFreeComposition(*this, [](project::Composition& c) { c.stop(); });
}

}  // namespace corvane
