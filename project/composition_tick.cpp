// The per-frame tick of a composition, on the GL thread under the render
// lock: the clock by state, the sync master, the calibration targets, the
// loop rule, the cue-marker actions and firing, the decode windows of the
// media, their own updates, and the previous time.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/composition.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/timeline.h"

namespace corvane::project {

namespace {

namespace jp = nkx::jpath;

// When the play position reaches point it goes on from target.
struct e_jump {
  double point = 0.0;
  double target = 0.0;
};

// A chain of jumps each just ahead of the last target would cut a window
// into ever smaller pieces; past this many the rest of the length is left.
constexpr int kMaxWindows = 16;
constexpr double kStoppedCueListWindow = 1.0;

double cueOffset(const Cue& cue) { return jp::getFloat(cue.values(), "time-offset", 0.0f); }

// The decode windows of a media that follows the composition's clock from
// begin, cut at the jump points that lie within length.
std::vector<e_media_window> windowsWithJumps(double begin, double length,
                                             const std::vector<e_jump>& jumps) {
  std::vector<e_media_window> out;
  if (!(length > 0.0)) return out;
  double b = begin;
  double remaining = length;
  while (static_cast<int>(out.size()) < kMaxWindows) {
    const e_jump* next = nullptr;
    double nearest = 0.0;
    for (const e_jump& j : jumps) {
      const double d = j.point - b;
      if (!(d > 0.0) || d > remaining) continue;
      // On equal distances the later record counts.
      if (next == nullptr || d <= nearest) {
        next = &j;
        nearest = d;
      }
    }
    if (next == nullptr) {
      out.push_back({b, remaining});
      break;
    }
    out.push_back({b, nearest});
    remaining -= nearest;
    if (!(remaining > 0.0)) break;
    b = next->target;
  }
  return out;
}

// Free-running media run on the Engine clock from the moment their span is
// entered; a stopped composition or a local time outside the span resets
// them. The position within the media.
double freerunPosition(Obj& media, const e_media_ops& ops, bool stopped, double engineTime) {
  const auto reset = [&] {
    if (ops.resetFreerun != nullptr) ops.resetFreerun(media);
    return 0.0;
  };
  if (stopped) return reset();
  const double local = ops.localTime != nullptr ? ops.localTime(media) : 0.0;
  const double duration = ops.getDuration != nullptr
                              ? ops.getDuration(media)
                              : jp::getFloat(media.values(), "duration", 0.0f);
  if (!(local >= 0.0 && local < duration)) return reset();
  e_media_freerun state;
  if (ops.getFreerun != nullptr) state = ops.getFreerun(media);
  if (!state.anchored) state.anchor = engineTime;
  state.position = std::fmod(engineTime - state.anchor, duration);
  state.anchored = true;
  if (ops.setFreerun != nullptr) ops.setFreerun(media, state);
  return state.position;
}

}  // namespace

bool Composition::update(double engineTime) {
  Engine* engine = findEngine();
  Project* project = findProject();
  lastTickTime = engineTime;
  ticked = true;
  if (project == nullptr) return false;

  // Clock. A client shows its master's position whatever its own state.
  if (state.load() == kPlaying) time = lastTickTime.load() - origin.load();
  if (const Composition* master = getSyncMaster()) time = master->time.load();

  // Calibration targets: the cache opens each on first use.
  if (engine != nullptr) {
    for (const std::string& path :
         {jp::getString(project->values(), "target.zwf", ""),
          jp::getString(values_, "target.zwf", ""), jp::getString(values_, "cue.target.zwf", "")})
      if (!path.empty()) engine->getTarget(engine->expandPath(nkx::str::fromUtf8(path)));
  }

  const bool holdBackOver = clock() - lastSeekStamp.load() > kSeekHoldBack;
  const bool isTimeline = isType<Timeline>();
  const e_media_ops& ops = mediaOps();
  std::vector<e_jump> jumps;

  // Loop rule: back to the earliest start once the last media has ended.
  if (isTimeline && jp::getBool(values_, "loop", false)) {
    bool any = false;
    double minStart = 0.0;
    double lastEnd = 0.0;
    for (Obj* m : getMedia(true)) {
      const double start = ops.getTimeOffset != nullptr ? ops.getTimeOffset(*m) : 0.0;
      const double duration = jp::getFloat(m->values(), "duration", 0.0f);
      minStart = any ? std::min(minStart, start) : start;
      any = true;
      if (duration > 0.0) lastEnd = std::max(lastEnd, start + duration);
    }
    if (any && lastEnd > 0.0) {
      jumps.push_back({lastEnd, minStart});
      // A span that ends where it starts would seek on every tick.
      if (state.load() == kPlaying && holdBackOver && time.load() >= lastEnd && lastEnd > minStart)
        seek(minStart, 0.0);
    }
  }

  // Marker actions that do not wait for the play position to cross them.
  const std::vector<Cue*> cues = getChildrenExact<Cue>(true);
  for (Cue* cue : cues) {
    if (!jp::getBool(cue->values(), "active", false)) continue;
    const double t = cueOffset(*cue);
    const std::string type = jp::getString(cue->values(), "action.type", "");
    if (type == "calibration") {
      if (engine == nullptr) continue;
      const std::wstring path =
          engine->expandPath(nkx::str::fromUtf8(jp::getString(cue->values(), "action.zwf", "")));
      engine->getTarget(path);
      if (time.load() >= t) {
        if (Screen* screen = project->findScreen(jp::getString(cue->values(), "action.screen", ""))) {
          const std::string text = nkx::str::toUtf8(path);
          if (jp::getString(screen->values(), "zwf-ext", "") != text)
            jp::set(screen->values(), "zwf-ext", text);
        }
      }
    } else if (type == "jump-to-time") {
      jumps.push_back({t, jp::getFloat(cue->values(), "action.time", 0.0f)});
    } else if (type == "jump-to-cue") {
      const std::string id = jp::getString(cue->values(), "action.id", "");
      for (const Cue* other : cues)
        if (other != cue && jp::getString(other->values(), "name", "") == id)
          jumps.push_back({t, cueOffset(*other)});
    }
  }

  // Firing: the markers the play position crossed. The range is closed at
  // both ends, so that a marker at a seek target fires; a marker that fired
  // exactly at the end of the last tick is not fired again from there.
  if (prevTime.load() != firedAtEndTime_) firedAtEnd_.clear();
  std::vector<std::pair<const Obj*, double>> firedNow;
  if (state.load() == kPlaying) {
    for (Cue* cue : getChildrenExact<Cue>(true)) {
      if (!jp::getBool(cue->values(), "active", false)) continue;
      if (!(clock() - lastSeekStamp.load() > kSeekHoldBack)) continue;
      const double t = cueOffset(*cue);
      const double from = prevTime.load();
      const double to = time.load();
      if (!(from <= t && t <= to)) continue;
      if (t == from && std::find(firedAtEnd_.begin(), firedAtEnd_.end(), cue) != firedAtEnd_.end())
        continue;
      cue->fire(to);
      firedNow.emplace_back(cue, t);
    }
  }
  // Only compared by address, never followed: a marker may go with its
  // own action.
  firedAtEnd_.clear();
  for (const auto& [cue, t] : firedNow)
    if (t == time.load()) firedAtEnd_.push_back(cue);

  // Decode windows.
  const double now = time.load();
  const std::vector<Obj*> media = getMedia(true);
  if (isTimeline) {
    for (Obj* m : media) {
      const double length = jp::getFloat(m->values(), "buffer.size", 1.0f);
      std::vector<e_media_window> windows;
      if (jp::getBool(m->values(), "freerun", false)) {
        windows.push_back(
            {freerunPosition(*m, ops, state.load() == kStopped, lastTickTime.load()), length});
      } else if (jumps.empty()) {
        windows.push_back({now, length});
      } else {
        windows = windowsWithJumps(now, length, jumps);
      }
      if (ops.setRequests != nullptr) ops.setRequests(*m, windows);
    }
  } else if (isType<CueList>() && state.load() == kStopped) {
    // A stopped cue list has its first item ready to go.
    if (Obj* first = getMedia(std::int64_t{0}); first != nullptr && ops.setRequests != nullptr)
      ops.setRequests(*first, {{0.0, kStoppedCueListWindow}});
  }

  if (ops.update != nullptr)
    for (Obj* m : media) ops.update(*m, now);
  prevTime = time.load();
  firedAtEndTime_ = prevTime.load();
  return true;
}

}  // namespace corvane::project
