// The media's fade settings (its own, or the defaults of its track or
// composition) and its three envelopes: fade, alpha and audio gain.
//
// Each envelope is a product of factors; a missing owner (no composition,
// group, track, project or Engine) leaves its factor out. Every division
// is guarded by its condition, so no envelope divides by zero.

#include <algorithm>

#include "engine/engine.h"
#include "engine/globals.h"
#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue_list.h"
#include "project/group.h"
#include "project/project.h"
#include "project/track.h"

namespace corvane {

namespace jp = nkx::jpath;

namespace {

// The owner whose fade defaults apply: the track when its "def.fade.use" is
// set, else the composition when its own is set, else none.
const Obj* fadeDefaultsOwner(const Media& media) {
  if (const auto* track = media.findParentExact<project::Track>()) {
    if (jp::getBool(track->values(), "def.fade.use", false)) return track;
  }
  if (const project::Composition* comp = media.composition()) {
    if (jp::getBool(comp->values(), "def.fade.use", false)) return comp;
  }
  return nullptr;
}

bool usesDefaults(const std::string& type) { return type.empty() || type == "def"; }

// The length a fade type takes from a record: the cross time for a
// crossfade, the in or out time for a fade to black, none otherwise.
double fadeLength(const json& values, const std::string& prefix, const std::string& type,
                  const char* inOrOut) {
  if (type == "crossfade") return jp::getDouble(values, prefix + "cross_time", 0.0);
  if (type == "fadetoblack") return jp::getDouble(values, prefix + inOrOut, 0.0);
  return 0.0;
}

double fadeTime(const Media& media, const char* inOrOut) {
  const std::string type = jp::getString(media.values(), "fade.type", "");
  if (!usesDefaults(type)) return fadeLength(media.values(), "fade.", type, inOrOut);
  // The lengths come from the same owner whose type resolveFadeType takes.
  const Obj* owner = fadeDefaultsOwner(media);
  if (owner == nullptr) return 0.0;
  const std::string ownerType = jp::getString(owner->values(), "def.fade.type", "");
  return fadeLength(owner->values(), "def.fade.", ownerType, inOrOut);
}

bool compositionVisible(const project::Composition& comp) {
  return jp::getBool(comp.values(), "show", false) &&
         comp.state.load() != project::Composition::kStopped;
}

// The Engine's "global" switches; null without that child.
const Obj* globalsOf(const Engine& engine) {
  const Obj* global = engine.findByPath("global");
  return global != nullptr && global->isType<Globals>() ? global : nullptr;
}

double percent(const json& values, const char* key, double def) {
  return jp::getDouble(values, key, def) / 100.0;
}

}  // namespace

std::string Media::resolveFadeType() const {
  const std::string type = jp::getString(values_, "fade.type", "");
  if (!usesDefaults(type)) return type;
  if (const Obj* owner = fadeDefaultsOwner(*this)) {
    return jp::getString(owner->values(), "def.fade.type", "");
  }
  return type;
}

double Media::fadeInTime() const { return fadeTime(*this, "in_time"); }
double Media::fadeOutTime() const { return fadeTime(*this, "out_time"); }

double Media::getFade(double x) {
  const double d = jp::getDouble(values_, "duration", 0.0);
  const double override = fadeInOverride_.load();
  const double fi = override > 0.0 ? override : fadeInTime();
  const double fo = fadeOutTime();

  if (cueList() == nullptr) {
    if (x < 0.0 || x >= d) return 0.0;
    if (fi > 0.0 && x < fi) return x / fi;
    if (fo > 0.0 && x > d - fo) return 1.0 - (x - (d - fo)) / fo;
    return 1.0;
  }
  // A cue's time can lie before its start (a stale offset): never below 0.
  if (fi > 0.0 && x < fi) return std::clamp(x / fi, 0.0, 1.0);
  switch (cueState_.load()) {
    case kCueActive:
      return 1.0;
    case kCueLeaving: {
      double s = 0.0;
      double e = 0.0;
      {
        std::lock_guard<std::mutex> guard(clockLock_);
        s = leavingStart_;
        e = leavingEnd_;
      }
      if (s < x && x <= e) return std::clamp(1.0 - (x - s) / (e - s), 0.0, 1.0);
      return 1.0;
    }
    default:
      return 0.0;
  }
}

double Media::getAlpha(double x) {
  double a = getFade(x) * percent(values_, "image.alpha", 100.0);
  if (const Engine* engine = findEngine()) {
    if (const Obj* global = globalsOf(*engine)) {
      if (jp::getBool(global->values(), "video-mute", false)) return 0.0;
    }
  }
  const project::Composition* comp = composition();
  if (comp != nullptr) {
    if (!compositionVisible(*comp)) return 0.0;
    a *= percent(comp->values(), "alpha", 100.0);
  }
  for (const Obj* owner : {static_cast<const Obj*>(findParentExact<project::Group>()),
                           static_cast<const Obj*>(findParentExact<project::Track>())}) {
    if (owner == nullptr) continue;
    if (!jp::getBool(owner->values(), "show", false)) return 0.0;
    a *= percent(owner->values(), "alpha", 100.0);
  }
  if (!jp::getBool(values_, "show", false)) return 0.0;
  // A cue list blends its cues by alpha: keep it a proper opacity.
  if (dynamic_cast<const project::CueList*>(comp) != nullptr) a = std::clamp(a, 0.0, 1.0);
  return a;
}

double Media::getAudioGain(double x) {
  double g = getFade(x);
  const bool freerun = jp::getBool(values_, "freerun", false);
  if (const Engine* engine = findEngine()) {
    if (const Obj* global = globalsOf(*engine)) {
      if (jp::getBool(global->values(), "audio-mute", false)) return 0.0;
    }
    if (const Config* config = getConfig(engine)) {
      if (const config::Audio* audio = config->getAudio()) {
        g *= audio->getDouble("master-volume", 0.0) / 100.0;
      }
    }
    if (const Obj* global = globalsOf(*engine)) g *= percent(global->values(), "audio-volume", 0.0);
  }
  if (const Project* project = findParentExact<Project>()) {
    const json& v = project->values();
    if (jp::getBool(v, "audio.mute", false) || !jp::getBool(v, "show", false)) return 0.0;
    g *= percent(v, "audio.volume", 0.0);
  }
  if (const project::Composition* comp = composition()) {
    const json& v = comp->values();
    if (jp::getBool(v, "audio.mute", false) || !compositionVisible(*comp)) return 0.0;
    g *= percent(v, "audio.volume", 0.0);
    if (!freerun && comp->state.load() == project::Composition::kPaused) return 0.0;
  }
  for (const Obj* owner : {static_cast<const Obj*>(findParentExact<project::Group>()),
                           static_cast<const Obj*>(findParentExact<project::Track>())}) {
    if (owner == nullptr) continue;
    const json& v = owner->values();
    if (jp::getBool(v, "audio.mute", false) || !jp::getBool(v, "show", false)) return 0.0;
    g *= percent(v, "audio.volume", 0.0);
  }
  if (jp::getBool(values_, "audio.mute", false)) return 0.0;
  if (!isPlaying() && !freerun) return 0.0;
  return g * percent(values_, "audio.volume", 0.0);
}

}  // namespace corvane
