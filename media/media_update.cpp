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
  if ((state == kWorkerEnded || state == kWorkerIdle) && glStarted()) releaseGl();
  if (state != kWorkerRunning) {
    // The screen found by an earlier tick may be gone by the time the
    // worker runs again: no drawing before the next mapping step.
    mapping_.screen = nullptr;
    return false;
  }

  if (!glStarted()) {
    gl_start();
    glStarted_.store(1);
  }
  clockStep(time);
  updateMapping();
  bookkeeping();
  return gl_update(tickTime());
}

void Media::releaseGl() {
  {
    ScopeLog scope(this, "gl_stop()");
    on_gl_stop();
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
