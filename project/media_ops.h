#pragma once

// What the project model needs of corvane::Media, which lives in the media
// library above this one. The media library installs the table once, beside
// corvane::Media (a static registration in its source), so it is there
// whenever a media can exist; tests install their own recording double.
//
// Every operation takes an object of the media family (Engine::isMedia).
// An operation left null does nothing (getStatus then gives null, the
// numbers 0, getNextCue null), so the model runs before the media library
// is linked in.

#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {
class Obj;
}

namespace corvane::project {

using json = nlohmann::json;

// One stretch of a time line that a media is to decode ahead:
// corvane::Media::e_window.
struct e_media_window {
  double start = 0.0;
  double length = 0.0;
};

// The free-running clock of a media: corvane::Media's freerun position,
// anchor (Engine clock seconds) and anchored flag.
struct e_media_freerun {
  double position = 0.0;
  double anchor = 0.0;
  bool anchored = false;
};

// A rectangle in canvas pixels, origin top left.
struct e_media_rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

struct e_media_ops {
  // corvane::Media::getStatus
  json (*getStatus)(Obj& media) = nullptr;
  // corvane::Media::play(compositionTime)
  void (*play)(Obj& media, double compositionTime) = nullptr;
  // corvane::Media::resync(compositionTime)
  void (*resync)(Obj& media, double compositionTime) = nullptr;
  // corvane::Media::stopPlayback(immediate)
  void (*stopPlayback)(Obj& media, bool immediate) = nullptr;
  // corvane::Media::pauseNow()
  void (*pauseNow)(Obj& media) = nullptr;
  // corvane::Media::requestStart(cueMode, startTime)
  void (*requestStart)(Obj& media, bool cueMode, double startTime) = nullptr;
  // corvane::Media::setRequests(windows)
  void (*setRequests)(Obj& media, const std::vector<e_media_window>& windows) = nullptr;
  // corvane::Media::update(compositionTime)
  void (*update)(Obj& media, double compositionTime) = nullptr;
  // corvane::Media::getTimeOffset / getDuration
  double (*getTimeOffset)(Obj& media) = nullptr;
  double (*getDuration)(Obj& media) = nullptr;
  // The cue state: 0 idle, 1 playing, 2 fading out.
  int (*cueState)(const Obj& media) = nullptr;
  // corvane::Media::getNextCue
  Obj* (*getNextCue)(Obj& media) = nullptr;
  // corvane::Media::draw(mvp, width, height, opacity): the media into the
  // bound frame buffer of a screen canvas of width x height pixels.
  bool (*draw)(Obj& media, const float mvp[16], int width, int height, float opacity) = nullptr;
  // The mapping rectangle of the media's last mapping step (canvas pixels)
  // and the alpha of its last draw (0 before the first): the screen guides.
  e_media_rect (*mappingRect)(const Obj& media) = nullptr;
  float (*drawnAlpha)(const Obj& media) = nullptr;
  // corvane::Media::isPlaying / isPaused (null: false)
  bool (*isPlaying)(const Obj& media) = nullptr;
  bool (*isPaused)(const Obj& media) = nullptr;
  // The play time, the position inside the media (null: its value
  // "play_time").
  double (*playTime)(const Obj& media) = nullptr;
  // The local time of the media's latest update (null: 0).
  double (*localTime)(const Obj& media) = nullptr;
  // The freerun state, read and written by the composition tick.
  e_media_freerun (*getFreerun)(const Obj& media) = nullptr;
  void (*setFreerun)(Obj& media, const e_media_freerun& state) = nullptr;
  // Freerun position 0, not anchored, synchronised play position 0.
  void (*resetFreerun)(Obj& media) = nullptr;
  // corvane::Media::start: the decode worker of a media just loaded from a
  // project file.
  bool (*start)(Obj& media) = nullptr;
};

void setMediaOps(const e_media_ops& ops);
const e_media_ops& mediaOps();

}  // namespace corvane::project
