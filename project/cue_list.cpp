/*
 * Transport hooks of a cue list that drive its media items through the function table from
 * mediaOps(); each call checks that the needed function is set and skips it otherwise. gotoCue and
 * onPlay start items in cue mode, while onStop and onPause act on every media of the subtree. The
 * status methods read the current media's play time and "duration". No current cue is kept here:
 * the media's own cue state, read through cueState, decides what counts as playing.
 */
#include "project/cue_list.h"

#include <cmath>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/media_ops.h"

namespace corvane::project {

namespace {

namespace jp = nkx::jpath;

constexpr int kCuePlaying = 1;

int cueStateOf(const e_media_ops& ops, const Obj& media) {
  // Without a cueState function every item reads as 0, so the resume and pause loops touch
  // nothing.
  return ops.cueState != nullptr ? ops.cueState(media) : 0;
}

double durationOf(const Obj& item) { return jp::getFloat(item.values(), "duration", 0.0f); }

}  // namespace

double CueList::playTimeOf(const Obj& item) {
  const e_media_ops& ops = mediaOps();
  if (ops.playTime != nullptr) return ops.playTime(item);
  // Fallback when the ops give no play time: the item's stored "play_time", or 0 when it is
  // absent.
  return jp::getDouble(item.values(), "play_time", 0.0);
}

bool CueList::executeScript(const std::string& text) {
  if (Composition::executeScript(text)) return true;
  log("executeScript({})", text);
  return false;
}

bool CueList::gotoCue(Obj* item) {
  if (state.load() == kStopped) {
    // origin is chosen so that transport time minus origin equals the current time, keeping the
    // clock where it stood.
    origin = transportTime() - time.load();
    state.exchange(kPlaying);
  }
  const std::vector<Obj*> items = getMedia(false);
  bool immediate = false;
  if (state.load() == kPaused) {
    origin = transportTime() - time.load();
    state.exchange(kPlaying);
    // Coming from a pause, the other items stop at once instead of fading out.
    immediate = true;
  }
  const e_media_ops& ops = mediaOps();
  for (Obj* m : items) {
    if (m == item) {
      if (ops.requestStart != nullptr) ops.requestStart(*m, true, 0.0);
    } else if (ops.stopPlayback != nullptr) {
      ops.stopPlayback(*m, immediate);
    }
  }
  return true;
}

bool CueList::onPlay(const std::string& ref) {
  const e_media_ops& ops = mediaOps();
  if (ops.requestStart == nullptr) return true;
  if (!ref.empty()) {
    // Example: ref "3" gives n = 3 and starts the third item (index 2); a ref with no number of 1
    // or more starts nothing. Items already playing are left alone.
    const int n = nkx::str::firstInt(ref);
    if (Obj* item = n >= 1 ? getMedia(static_cast<std::int64_t>(n) - 1) : nullptr)
      ops.requestStart(*item, true, 0.0);
    return true;
  }
  const std::int32_t s = state.load();
  if (s == kStopped) {
    if (Obj* first = getMedia(std::int64_t{0})) ops.requestStart(*first, true, 0.0);
  } else if (s == kPaused) {
    // Resumes the items that were playing, from where they are.
    for (Obj* m : getMedia(true)) {
      const bool paused = ops.isPaused != nullptr && ops.isPaused(*m);
      // Only items that are both paused and in cue state 1 resume, with false as the second
      // argument.
      if (paused && cueStateOf(ops, *m) == kCuePlaying) ops.requestStart(*m, false, 0.0);
    }
  }
  return true;
}

bool CueList::onStop() {
  const e_media_ops& ops = mediaOps();
  for (Obj* m : getMedia(true)) {
    if (ops.stopPlayback != nullptr) ops.stopPlayback(*m, true);
    if (ops.resync != nullptr) ops.resync(*m, 0.0);
  }
  return true;
}

bool CueList::onPause() {
  // pause() calls this before it changes the state: still the old one.
  if (state.load() != kPlaying) return true;
  const e_media_ops& ops = mediaOps();
  if (ops.pauseNow == nullptr) return true;
  for (Obj* m : getMedia(true)) {
    const bool playing = ops.isPlaying != nullptr && ops.isPlaying(*m);
    if (playing && cueStateOf(ops, *m) == kCuePlaying) ops.pauseNow(*m);
  }
  return true;
}

std::vector<Obj*> CueList::getMediaList() { return getMedia(true); }

void CueList::setStatusValues() {
  double t = time.load();
  double duration = 0.0;
  // Without a current media the list's own time is kept and the duration is 0.
  if (const Obj* cue = getCurrentMedia()) {
    duration = durationOf(*cue);
    t = playTimeOf(*cue);
  }
  statusTime = t;
  statusDuration = duration;
  statusFrame = frameOf(t);
}

void CueList::getStatusExtra(json& status) {
  Obj* cue = getCurrentMedia();
  const e_media_ops& ops = mediaOps();
  if (cue == nullptr || ops.getNextCue == nullptr || ops.getNextCue(*cue) == nullptr) return;
  const double d = durationOf(*cue);
  const double played = playTimeOf(*cue);
  // Without a length (or a position) the rest has no value: both stay "".
  if (!(d > 0.0) || !std::isfinite(d) || !std::isfinite(played)) return;
  status["lb-text"] = "Next cue";
  // The remaining time wraps with the length: d = 10 and played = 23 give fmod 3, so 7 seconds are
  // shown.
  status["rb-text"] = nkx::str::formatTime(d - std::fmod(played, d), "hh:mm:ss.ds");
}

}  // namespace corvane::project
