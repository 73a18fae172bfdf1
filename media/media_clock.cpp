// The media's clock: play and pause, resync, start requests, the cue
// states of cue-list items and the clock step of the GL tick.
//
// A media has no clock of its own: each tick its composition hands it the
// composition time, and the media derives its play time (its own position)
// and its envelope time (composition time minus "time-offset", which drives
// the fades) from it.
//
// Threads: the tick runs on the GL thread. requestStart, pauseNow,
// stopPlayback, setPaused and resync also come from the threads that drive
// compositions (web workers, TCP and OSC handlers). What they hand to the
// tick in more than one field (the start request, the leaving window) is
// written under clockLock_; the audio position goes to the audio thread
// through the post/take hand-off, so no other thread touches the frame the
// audio thread is copying from.

#include <algorithm>
#include <cmath>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/time.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue_list.h"

namespace corvane {

namespace jp = nkx::jpath;

project::Composition* Media::composition() const { return findParent<project::Composition>(); }

project::CueList* Media::cueList() const { return dynamic_cast<project::CueList*>(composition()); }

double Media::now() const {
  if (const project::Composition* comp = composition()) return comp->time.load();
  return nkx::time::now();
}

// ---- play state ----------------------------------------------------------------

bool Media::play(double time) { return !setPaused(time, false); }
bool Media::pause(double time) { return setPaused(time, true); }

bool Media::setPaused(double time, bool paused) {
  if (paused) {
    playing_.store(false);
  } else {
    playing_.store(true);
    if (workerState_.load() == kWorkerIdle && !workerAlive_.load() && !failed()) start();
    resync(time);
  }
  withLinked([time, paused](Media& linked) { linked.setPaused(time, paused); });
  return isPaused();
}

bool Media::resync(double time) {
  // A free-running media keeps its own position (and so does its overlay).
  if (jp::getBool(values_, "freerun", false)) return true;
  postAudioPosition(time - getTimeOffset());
  withLinked([time](Media& linked) { linked.resync(time); });
  return true;
}

// ---- start requests and stops ----------------------------------------------------

bool Media::requestStart(bool cueMode, double fadeIn) {
  {
    std::lock_guard<std::mutex> guard(clockLock_);
    startFadeIn_ = fadeIn;
    startCueMode_ = cueMode;
    startRequested_ = true;
  }
  withLinked([cueMode, fadeIn](Media& linked) { linked.requestStart(cueMode, fadeIn); });
  return true;
}

bool Media::pauseNow() {
  // setPaused passes the pause on to the linked media.
  setPaused(now(), true);
  return true;
}

bool Media::stopPlayback(bool immediate) {
  const double fo = fadeOutTime();
  const double t = now();
  if (cueList() != nullptr) {
    if (!immediate && cueState_.load() == kCueActive && fo > 0.0) {
      const double start = t - getTimeOffset();
      const bool crossfade = resolveFadeType() == "crossfade";
      std::lock_guard<std::mutex> guard(clockLock_);
      leavingStart_ = start;
      leavingEnd_ = start + fo;
      leavingCrossfade_ = crossfade;
      cueState_.store(kCueLeaving);  // keeps playing until the window ends
    } else {
      cueState_.store(kCueIdle);
      pause(t);
    }
  } else {
    cueState_.store(kCueIdle);
    resync(0.0);
    pause(t);
  }
  withLinked([immediate](Media& linked) { linked.stopPlayback(immediate); });
  return true;
}

double Media::leavingStart() const {
  std::lock_guard<std::mutex> guard(clockLock_);
  return leavingStart_;
}

double Media::leavingEnd() const {
  std::lock_guard<std::mutex> guard(clockLock_);
  return leavingEnd_;
}

bool Media::leavingCrossfade() const {
  std::lock_guard<std::mutex> guard(clockLock_);
  return leavingCrossfade_;
}

// ---- audio gain and position -------------------------------------------------------

void Media::setAudioGain(double gain) {
  bool overlay = false;
  withLinked([gain, &overlay](Media& linked) {
    linked.setAudioGain(gain);
    overlay = true;
  });
  // With an overlay only the overlay is heard.
  if (overlay) {
    audioGain_.store(0.0f);
    return;
  }
  if (!(gain > 0.0)) gain = 0.0;  // NaN too
  audioGain_.store(static_cast<float>(std::min(gain, 10.0)));
}

double Media::audioPosition() const {
  if (audioPositionPosted_.load()) return postedAudioPosition_.load();
  return audioPosition_.load();
}

void Media::postAudioPosition(double seconds) {
  postedAudioPosition_.store(seconds);
  audioPositionPosted_.store(true);  // last: the position is in place
}

bool Media::takePostedAudioPosition(double& seconds) {
  if (!audioPositionPosted_.exchange(false)) return false;
  seconds = postedAudioPosition_.load();
  audioPosition_.store(seconds);
  return true;
}

void Media::setFreerun(bool running, double anchor, double position) {
  freerunAnchor_.store(anchor);
  freerunPosition_.store(position);
  freerunRunning_.store(running);
}

void Media::resetFreerun() {
  freerunRunning_.store(false);
  freerunPosition_.store(0.0);
  postAudioPosition(0.0);
}

// ---- the clock step of the tick -------------------------------------------------------

void Media::consumeStartRequest() {
  double fadeIn = 0.0;
  bool cueMode = false;
  {
    std::lock_guard<std::mutex> guard(clockLock_);
    if (!startRequested_) return;
    // Taken at once, so a request made meanwhile (by another thread, or by
    // an action run below) waits for the next tick instead of being lost.
    startRequested_ = false;
    fadeIn = startFadeIn_;
    cueMode = startCueMode_;
  }
  const double t = now();
  fadeInOverride_.store(fadeIn);
  if (cueMode && cueList() != nullptr) {
    jp::set(values_, "time-offset", t);
    resync(t);
    playTime_.store(0.0);
  }
  cueState_.store(kCueActive);
  play(t);
  runActions(1);
}

void Media::clockStep(double time) {
  project::Composition* comp = composition();
  const bool inCueList = cueList() != nullptr;

  consumeStartRequest();

  // A cue-list item runs on its cue list's own time.
  const double tick = inCueList ? now() : time;
  tickTime_.store(tick);
  const double offset = jp::getDouble(values_, "time-offset", 0.0);
  const double envelope = tick - offset;
  envelopeTime_.store(envelope);

  double play = tick - offset;
  if (jp::getBool(values_, "freerun", false)) {
    const int state = comp != nullptr ? comp->state.load() : project::Composition::kStopped;
    const bool running = freerunRunning_.load() && (state == project::Composition::kPlaying ||
                                                    state == project::Composition::kPaused);
    play = running ? freerunPosition_.load() : 0.0;
    // The sound follows the free-running position once it drifts away.
    if (std::fabs(play - audioPosition()) > 0.05) postAudioPosition(play);
  }
  playTime_.store(play);
  jp::set(values_, "play_time", play);

  const bool loops = jp::getBool(values_, "time.loop", false) || jp::getBool(values_, "freerun", false);
  const double timeOffset = getTimeOffset();
  withLinked([play, loops, timeOffset, tick](Media& linked) {
    jp::set(linked.values(), "play_time", play);
    jp::set(linked.values(), "time.loop", loops);
    jp::set(linked.values(), "time-offset", timeOffset);
    linked.setPlayTime(play);
    linked.update(tick);
  });

  setAudioGain(static_cast<float>(getAudioGain(envelope)));

  if (inCueList) cueStep(now());
}

void Media::cueStep(double t) {
  const std::string type = resolveFadeType();
  const double fo = fadeOutTime();
  const double bufferSize = jp::getDouble(values_, "buffer.size", 1.0);
  const bool loops = jp::getBool(values_, "time.loop", false) || jp::getBool(values_, "freerun", false);
  const double duration = jp::getDouble(values_, "duration", 0.0);
  std::vector<e_window> windows;
  bool send = false;

  const auto leave = [this, t, fo, duration](bool crossfade) {
    const double start = t - getTimeOffset();
    std::lock_guard<std::mutex> guard(clockLock_);
    leavingStart_ = start;
    leavingEnd_ = std::min(duration, start + fo);
    leavingCrossfade_ = crossfade;
    cueState_.store(kCueLeaving);
  };

  if (cueState_.load() == kCueActive) {
    send = true;
    // The next cue decodes its start ahead.
    Media* next = getNextCue();
    if (next != nullptr && next != this && next->cueState() == kCueIdle) {
      jp::set(next->values(), "time-offset", 0.0);
      next->setRequests({{0.0, jp::getDouble(next->values(), "buffer.size", 1.0), 0.0}});
    }
    windows.push_back({t, bufferSize, 0.0});
    if (!loops) {
      const double play = playTime_.load();
      if (type == "crossfade") {
        if (play >= duration - fo) {
          runActions(2);
          // A leave action that stopped the cue list has ended the cue.
          if (cueState_.load() == kCueActive) leave(true);
        }
      } else if (type == "fadetoblack") {
        // The leave actions wait for the end of the window.
        if (play >= duration - fo) leave(false);
      } else if (play >= duration) {
        log("End ({:.2f})", play);
        runActions(2);
        stopPlayback(true);
      }
    }
  }
  if (cueState_.load() == kCueLeaving) {
    send = true;
    windows.push_back({t, bufferSize, 0.0});
    if (playTime_.load() >= leavingEnd()) {
      if (type == "fadetoblack") runActions(2);
      cueState_.store(kCueIdle);
      pause(0.0);
    }
  }
  if (send) setRequests(windows);
}

}  // namespace corvane
