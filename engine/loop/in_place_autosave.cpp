#include "engine/loop/in_place_autosave.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/loop/loop_clock.h"
#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/project.h"

namespace corvane::loop {

double autosavePeriodSeconds(const char* minutesText) {
  return std::max(30.0, std::atof(minutesText != nullptr ? minutesText : "") * 60.0);
}

bool runInPlaceAutosave(Engine& e) {
  Config* config = getConfig(&e);
  config::System* system = config != nullptr ? config->getSystem() : nullptr;
  if (system == nullptr || !system->getBool("autosave.use", false)) return false;

  std::lock_guard<std::mutex> saveLock(e.projectSaveLock);
  const double period = autosavePeriodSeconds(system->getString("autosave.period", "").c_str());
  const double now = loop::now();
  if (now - e.autosaveTime < period) return false;
  e.autosaveInterval = now - e.autosaveTime;
  e.autosaveTime = now;

  // The snapshot is taken under the render lock (HTTP workers and the GL
  // thread change the tree under it); the file is written outside it.
  std::string path;
  std::string text;
  {
    std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
    Project* project = e.findByPath<Project>("project");
    if (project == nullptr) return false;
    path = nkx::jpath::getString(project->values(), "path", "");
    if (path.empty()) return false;
    text = nkx::jpath::dump(project->toJson());
  }

  const bool written = nkx::fs::writeFileAtomic(nkx::fs::toPath(nkx::str::fromUtf8(path)), text);
  if (written) {
    std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
    // Only this thread replaces the project, so it is the one written.
    if (Project* project = e.findByPath<Project>("project")) {
      project->saved = true;
      project->saveTime = loop::now();
    }
  } else {
    e.error("Autosave of [{}] failed", path);
  }
  e.autosaveTime = loop::now();
  return written;
}

}  // namespace corvane::loop
