// The per-frame tick of a composition, on the GL thread under the render
// lock. Built so far: the clock by state, the sync master, the media
// updates and the previous time. Still to come: calibration targets, the
// loop rule, cue-marker actions and firing, and the decode windows.

#include "project/composition.h"
#include "project/media_ops.h"
#include "project/project.h"

namespace corvane::project {

bool Composition::update(double engineTime) {
  lastTickTime = engineTime;
  if (findProject() == nullptr) return false;

  if (state.load() == kPlaying) time = lastTickTime.load() - origin.load();
  // A client shows its master's position whatever its own state.
  if (const Composition* master = getSyncMaster()) time = master->time.load();

  const e_media_ops& ops = mediaOps();
  if (ops.update != nullptr) {
    const double t = time.load();
    for (Obj* m : getMedia(true)) ops.update(*m, t);
  }
  prevTime = time.load();
  return true;
}

}  // namespace corvane::project
