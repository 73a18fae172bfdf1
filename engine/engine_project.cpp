// A new, empty project in place: the Engine's last child "project".

#include <memory>
#include <mutex>

#include "engine/engine.h"
#include "project/project.h"

namespace corvane {

bool Engine::newProject() {
  auto project = std::make_unique<Project>(this, "project", true);
  // The GL thread may already render and finds the project among our
  // children every frame.
  std::lock_guard<nkx::FifoMutex> lock(renderLock);
  appendChild(std::move(project));
  return false;
}

}  // namespace corvane
