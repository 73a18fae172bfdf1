// The media's GL tick: its GL side follows the worker, then clock, mapping,
// ring bookkeeping and the handler's upload, in that order.

#include "media/media.h"

#include "foundation/nkx/jpath.h"

namespace corvane {

namespace jp = nkx::jpath;
using nkx::mm::Frame;

bool Media::update(double time) {
  // The worker and the audio threads read copies, never the value tree.
  refreshSnapshot();
  refreshAudioParams();

  const int state = workerState();
  // A failed media lets its GL side go at once; its worker ends on its own.
  if ((state == kWorkerEnded || state == kWorkerIdle || failed()) && glStarted()) releaseGl();
  if (state != kWorkerRunning || failed()) {
    // The screen found by an earlier tick may be gone by the time the
    // worker runs again: no drawing before the next mapping step.
    mapping_.screen = nullptr;
    return false;
  }

  // A handler operation that throws takes the media out of play at once.
  const auto outOfPlay = [this] {
    releaseGl();
    mapping_.screen = nullptr;
    return false;
  };
  if (!glStarted()) {
    // Marked first: what a gl_start that threw made is released as usual.
    glStarted_.store(1);
    if (!contained("gl_start", [&] { gl_start(); })) return outOfPlay();
  }
  if (!contained("update", [&] {
        clockStep(time);
        updateMapping();
      })) {
    return outOfPlay();
  }
  bool result = false;
  if (!contained("gl_update", [&] {
        bookkeeping();
        result = gl_update(tickTime());
      })) {
    return outOfPlay();
  }
  return result;
}

void Media::releaseGl() {
  {
    ScopeLog scope(this, "gl_stop()");
    contained("on_gl_stop", [&] { on_gl_stop(); });
  }
  // on_gl_stop deleted the textures: no frame may keep their names, and a
  // frame that counted as uploaded has nothing to show any more, so it goes
  // back to the free frames (the worker decodes it again when needed).
  videoRing().forEach([this](Frame& frame) {
    frame.texture.id = 0;
    if (frame.state == Frame::kUploaded) {
      releaseFrame(frame);
      frame.texture.id = 0;
      frame.state = Frame::kFree;
    }
  });
  glStarted_.store(0);
}

void Media::refreshAudioParams() {
  const json& v = values();
  audioParams_.sampleRate.store(static_cast<int>(jp::getInt64(v, "audio.sample-rate", 0)));
  audioParams_.channels.store(static_cast<int>(jp::getInt64(v, "audio.channel-count", 0)));
  audioParams_.duration.store(jp::getDouble(v, "duration", 0.0));
  audioParams_.sourceDuration.store(jp::getDouble(v, "source.duration", 0.0));
  audioParams_.loop.store(jp::getBool(v, "time.loop", false));
  audioParams_.freerun.store(jp::getBool(v, "freerun", false));
  // The worker stores it each pass too; a media whose worker has not run
  // yet has it from here.
  outputFirstChannel_.store(getOutputFirstChannel());
}

}  // namespace corvane
