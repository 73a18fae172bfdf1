#pragma once

// The FFmpeg headers this layer uses, and owners for the FFmpeg objects that
// free them exactly once (shared with the media SDK layer).

#include "platform/ffmpeg/av_owners.h"

namespace nkx::mm::ffmpeg {

using corvane::platform::ffmpeg::CodecContextFreer;
using corvane::platform::ffmpeg::CodecContextPtr;
using corvane::platform::ffmpeg::FormatContextCloser;
using corvane::platform::ffmpeg::FormatContextPtr;
using corvane::platform::ffmpeg::FrameFreer;
using corvane::platform::ffmpeg::FramePtr;
using corvane::platform::ffmpeg::PacketFreer;
using corvane::platform::ffmpeg::PacketPtr;
using corvane::platform::ffmpeg::ResamplerFreer;
using corvane::platform::ffmpeg::ResamplerPtr;

}  // namespace nkx::mm::ffmpeg
