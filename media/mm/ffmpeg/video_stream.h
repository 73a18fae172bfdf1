#pragma once

#include "media/mm/ffmpeg/stream.h"

namespace nkx::mm::ffmpeg {

// A video stream: its packets go to the handler's own decoder.
class VideoStream : public Stream {
 public:
  using Stream::Stream;

  const char* className() const override { return "nkx::mm::ffmpeg::VideoStream"; }

  // r_frame_rate, else avg_frame_rate, else 1 / time_base; 0 when none is set.
  double getFps() const;
};

}  // namespace nkx::mm::ffmpeg
