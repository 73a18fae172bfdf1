/*
 * Turns FFmpeg result codes into text and logs a failed libav call as an error line of its owner
 * object.
 */
#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "media/mm/ffmpeg/error_text.h"

#include "media/mm/ffmpeg/av.h"

namespace nkx::mm::ffmpeg {

std::string errorText(int code) {
  char text[512] = {};
  // The numeric fallback is used only when av_strerror reports failure and left the zeroed buffer
  // empty.
  if (av_strerror(code, text, sizeof text) < 0 && text[0] == '\0') {
    return "Error number " + std::to_string(code);
  }
  return text;
}

bool callFailed(const nkx::log::Obj& owner, std::string_view call, int code,
                std::string_view detail) {
  if (detail.empty()) return owner.errorFmt("{} ({})", call, errorText(code));
  return owner.errorFmt("{} ({}) {}", call, errorText(code), detail);
}

}  // namespace nkx::mm::ffmpeg
