// One main-thread turn of the Engine.

#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/loop/in_place_autosave.h"
#include "engine/loop/loop_clock.h"
#include "engine/player/memory_status.h"
#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/contain.h"
#include "foundation/perf.h"
#include "project/composition.h"
#include "project/project.h"
#include "project/tree_lock.h"
#include "render/targets/target.h"

namespace corvane {

namespace {

// Turns between two memory samples; shared by the whole process.
int memoryCountdown = 10;

// Runs under the render lock: playComp names a path inside the project, and an empty playComp
// falls back to the project's first Composition child; nothing plays when neither is found or
// there is no project.
void runAutoPlay(Engine& e) {
  std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
  Project* project = e.findByPath<Project>("project");
  if (project == nullptr) return;
  project::Composition* comp = nullptr;
  if (!e.playComp.empty()) {
    Obj* o = project->findByPath(e.playComp);
    if (o != nullptr && o->isFamily<project::Composition>()) comp = static_cast<project::Composition*>(o);
  } else {
    auto comps = project->getChildren<project::Composition>();
    if (!comps.empty()) comp = comps.front();
  }
  if (comp != nullptr) comp->play(e.playCue);
}

}  // namespace

bool Engine::loop() {
  // tickCounter only grows on turns where the GL thread is ready, so it equals 30 on a single turn
  // after start; a startup request, cleared as it is read, can run processStartup sooner.
  if (tickCounter == 30 || startupRequested.exchange(false)) processStartup();

  if (autoPlayArmed && loop::now() - autoPlayStart >= playDelay) {
    runAutoPlay(*this);
    autoPlayArmed = false;
  }

  loop::runInPlaceAutosave(*this);

  processTrash();

  updateWindows();

  // Free memory is sampled every tenth turn and recorded in gibibytes: 4294967296 available bytes
  // add 4.0.
  if (--memoryCountdown <= 0) {
    player::MemoryStatus mem;
    if (player::readMemoryStatus(mem))
      if (Perf* perf = getPerf("main::memory"))
        perf->addValue(static_cast<double>(mem.availableBytes) / (1024.0 * 1024.0 * 1024.0));
    memoryCountdown = 10;
  }

  if (Config* config = getConfig(this))
    if (config::System* system = config->getSystem()) {
      e_color color = clearColor;
      // The lock is taken only when the configured colour parses and differs from the current one,
      // so an unchanged or invalid text never blocks the GL thread.
      if (parseColor(system->getString("bkcolor", ""), color) &&
          (color.r != clearColor.r || color.g != clearColor.g || color.b != clearColor.b)) {
        // The GL thread clears with it inside its frame.
        std::lock_guard<nkx::FifoMutex> lock(renderLock);
        clearColor = color;
      }
    }

  const double now = loop::now();
  // At most once a second, each cached target checks its source; a target whose check does not
  // succeed under contain is marked failed and skipped from then on.
  if (now - targetTickTime >= 1.0) {
    targetTickInterval = now - targetTickTime;
    targetTickTime = now;
    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    for (auto& [path, target] : targetCache) {
      if (target == nullptr || target->failed) continue;
      if (!contain(target, "checkSource", target->name(), [&] { target->checkSource(); })) target->failed = true;
    }
  }

  if (glReady.load()) ++tickCounter;

  audio_CheckConfig();
  return true;
}

}  // namespace corvane
