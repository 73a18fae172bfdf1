/*
 * Drives a timeline's playback and status. Play, stop and pause hand each media of the subtree to
 * the matching hook of the media-ops table, and skip a hook that is null. Cue markers are placed
 * by their "time-offset" value, 0 when it is absent. The status helpers look only at direct cue
 * children, while onPlay searches cues in the whole subtree.
 */
#include "project/timeline.h"

#include <cmath>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/cue.h"
#include "project/media_ops.h"

namespace corvane::project {

// Composition handles the text first; only a script it refuses is logged here and reported as
// false.
bool Timeline::executeScript(const std::string& text) {
  if (Composition::executeScript(text)) return true;
  log("executeScript({})", text);
  return false;
}

void Timeline::setStatusValues() {
  const double t = time.load();
  statusTime = t;
  statusFrame = frameOf(t);
}

std::vector<Obj*> Timeline::getMediaList() {
  std::vector<Obj*> media = getMedia(true);
  return {media.rbegin(), media.rend()};
}

bool Timeline::onPlay(const std::string& ref) {
  const e_media_ops& ops = mediaOps();
  const double t = time.load();
  if (ops.play != nullptr)
    for (Obj* m : getMedia(true)) ops.play(*m, t);
  // Every cue whose name equals ref seeks, so with duplicate names the last one found wins. The
  // media were already started at the time read before any seek.
  if (!ref.empty()) {
    for (Cue* cue : getChildrenExact<Cue>(true))
      if (cue->name() == ref) seek(nkx::jpath::getFloat(cue->values(), "time-offset", 0.0f), 0.0);
  }
  return true;
}

bool Timeline::onStop() {
  const e_media_ops& ops = mediaOps();
  if (ops.stopPlayback != nullptr)
    for (Obj* m : getMedia(true)) ops.stopPlayback(*m, true);
  return true;
}

bool Timeline::onPause() {
  const e_media_ops& ops = mediaOps();
  if (ops.pauseNow != nullptr)
    for (Obj* m : getMedia(true)) ops.pauseNow(*m);
  return true;
}

int Timeline::getCurrentCueIndex() const {
  const double t = time.load();
  const Cue* current = nullptr;
  double best = 0.0;
  for (const Cue* cue : getChildrenExact<Cue>(false)) {
    const double offset = nkx::jpath::getFloat(cue->values(), "time-offset", 0.0f);
    // A cue exactly at the current time counts as passed, and ties on offset keep the first cue
    // found. Example: cues at 0, 5 and 10 with time 7 pick the one at 5.
    if (offset > t) continue;
    if (current == nullptr || offset > best) {
      current = cue;
      best = offset;
    }
  }
  return current != nullptr ? nkx::str::firstInt(current->name()) : 0;
}

void Timeline::getStatusExtra(json& status) {
  const double t = time.load();
  const Cue* next = nullptr;
  double nextOffset = 0.0;
  for (const Cue* cue : getChildrenExact<Cue>(false)) {
    json entry;
    entry["index"] = nkx::jpath::getInt64(cue->values(), "index", 0);
    entry["name"] = nkx::jpath::getString(cue->values(), "name", "");
    entry["_uid"] = cue->uid();
    status["cues"].push_back(std::move(entry));
    const double offset = nkx::jpath::getFloat(cue->values(), "time-offset", 0.0f);
    // The next cue is the nearest one strictly after the time. With time 7 and cues at 5, 10 and
    // 12 it is the one at 10, and rb-text counts down the 3 s left.
    if (offset > t && (next == nullptr || offset < nextOffset)) {
      next = cue;
      nextOffset = offset;
    }
  }
  if (next != nullptr) {
    status["lb-text"] = "next cue";
    status["rb-text"] = nkx::str::formatTime(nextOffset - t, "hh:mm:ss.ds");
  } else {
    status["lb-text"] = "";
    status["rb-text"] = "";
  }
}

}  // namespace corvane::project
