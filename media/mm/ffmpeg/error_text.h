#pragma once

#include <string>
#include <string_view>

#include "foundation/nkx/log.h"

namespace nkx::mm::ffmpeg {

// The text of an FFmpeg result code (av_strerror).
std::string errorText(int code);

// A libav call that failed: logs "<call> (<error text of code>)", with
// detail after it when given, as an error line of owner, and returns false.
//   if (int r = avcodec_open2(c, d, nullptr); r < 0) return callFailed(*this, "avcodec_open2", r);
bool callFailed(const nkx::log::Obj& owner, std::string_view call, int code,
                std::string_view detail = {});

}  // namespace nkx::mm::ffmpeg
