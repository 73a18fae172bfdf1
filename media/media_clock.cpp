// The media's clock: start requests, the tick's times, cue states and the
// audio position hand-off.

#include <algorithm>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/time.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue_list.h"

namespace corvane {

project::Composition* Media::composition() const { return findParent<project::Composition>(); }

project::CueList* Media::cueList() const {
  project::Composition* comp = composition();
  return comp != nullptr && comp->isType<project::CueList>() ? static_cast<project::CueList*>(comp)
                                                              : nullptr;
}

double Media::now() const {
  if (const project::Composition* comp = composition()) return comp->time.load();
  return nkx::time::now();
}

bool Media::requestStart(bool, double) { return true; }
bool Media::pauseNow() { return true; }
bool Media::stopPlayback(bool) { return true; }
void Media::clockStep(double time) { tickTime_.store(time); }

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

void Media::setAudioGain(double gain) {
  audioGain_.store(static_cast<float>(std::clamp(gain, 0.0, 10.0)));
}

double Media::audioPosition() const {
  if (audioPositionPosted_.load()) return postedAudioPosition_.load();
  return audioPosition_.load();
}

void Media::postAudioPosition(double seconds) {
  postedAudioPosition_.store(seconds);
  audioPositionPosted_.store(true);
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

void Media::consumeStartRequest() {}
void Media::cueStep(double) {}

std::string Media::resolveFadeType() const { return nkx::jpath::getString(values_, "fade.type", ""); }

}  // namespace corvane
