#pragma once

#include <string>

namespace nkx::mm::ffmpeg {

// The text of an FFmpeg result code (av_strerror).
std::string errorText(int code);

}  // namespace nkx::mm::ffmpeg
