#pragma once

// FFmpeg's own messages in the process log. One callback for the whole
// process (av_log_set_callback), installed by the first call of
// installLogBridge and left in place:
// - FFmpeg's levels map to ours: panic, fatal and error become error lines,
//   warnings "[WARNING]" lines, info plain lines; what is above FFmpeg's
//   log level (verbose and debug by default) is dropped.
// - The pieces FFmpeg prints a message in are joined per thread into one
//   line with FFmpeg's "[name @ 0x...]" prefix; control characters in it are
//   written as "\xNN", so a file's metadata cannot forge log lines.
// - A line repeated at once is written once, then as "last message repeated
//   N times" at most once a second; past kLinesPerSecond lines a second the
//   rest of that second is counted and reported as "N messages dropped".
// Lines read "[ERROR] FFmpeg : [mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] moov atom not found".

#include <cstddef>

namespace nkx::mm::ffmpeg {

inline constexpr int kLinesPerSecond = 100;
inline constexpr std::size_t kMaxMessage = 1024;  // bytes of one message kept

// Safe to call from any thread, any number of times.
void installLogBridge();

}  // namespace nkx::mm::ffmpeg
