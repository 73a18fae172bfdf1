// The media's status object, collected by the project for the info channel
// and the command route.

#include <cmath>

#include "foundation/nkx/jpath.h"
#include "media/media.h"

namespace corvane {

namespace jp = nkx::jpath;

json Media::getStatus() {
  json status = json::object();
  status["uid"] = uid_;
  status["video_buffer_usage"] = 0;
  status["audio_buffer_usage"] = 0;
  const int cue = cueState_.load();
  status["is_playing"] = cue == kCueActive;
  json buffers = json::array();
  for (const char* key : {"video_buffer.b0", "video_buffer.b1", "video_buffer.b2"}) {
    buffers.push_back(jp::find(values_, key));
  }
  status["video_buffer"] = std::move(buffers);
  const double duration = jp::getDouble(values_, "duration", 0.0);
  const bool shown = (cue == kCueActive || cue == kCueLeaving) && duration > 0.0;
  status["playtime"] = shown ? std::fmod(playTime_.load(), duration) : 0.0;
  status["duration"] = duration;
  return status;
}

}  // namespace corvane
