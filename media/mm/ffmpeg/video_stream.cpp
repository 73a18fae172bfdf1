/*
 * Gives the stream's frame rate from the first of r_frame_rate or avg_frame_rate with a nonzero
 * numerator and denominator, else the inverse of the time base.
 */
#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "media/mm/ffmpeg/video_stream.h"

namespace nkx::mm::ffmpeg {

double VideoStream::getFps() const {
  if (!stream_) return 0.0;
  for (AVRational rate : {stream_->r_frame_rate, stream_->avg_frame_rate}) {
    if (rate.num != 0 && rate.den != 0) return static_cast<double>(rate.num) / rate.den;
  }
  const AVRational base = stream_->time_base;
  if (base.num != 0 && base.den != 0) return static_cast<double>(base.den) / base.num;
  return 0.0;
}

}  // namespace nkx::mm::ffmpeg
