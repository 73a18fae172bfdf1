// Copies of the busy frames of each ring, for the diagnostics overlay.

#include "media/media.h"

namespace corvane {

namespace {

std::vector<Media::e_buffer_item> busyFrames(const nkx::mm::FrameQueue& ring) {
  std::vector<Media::e_buffer_item> list;
  ring.forEach([&list](const nkx::mm::Frame& f) {
    if (f.state != nkx::mm::Frame::kFree) list.push_back({f.t0, f.t1 - f.t0, f.state});
  });
  return list;
}

}  // namespace

std::vector<Media::e_buffer_item> Media::getVideoBufferList() { return busyFrames(videoRing()); }
std::vector<Media::e_buffer_item> Media::getAudioBufferList() { return busyFrames(audioRing()); }

}  // namespace corvane
