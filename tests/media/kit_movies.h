#pragma once

// Movies and sound files for the media kit's tests, made by Debian's
// ffmpeg at test time (cached beside the test programs), and what ffmpeg
// itself decodes from them.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/movie_fixtures.h"

namespace corvane::test {

// 2 s at 25 fps, MPEG-4 part 2 in 4:2:2 with 48 kHz stereo PCM.
inline std::filesystem::path kitYuv422Movie() {
  return makeMovie("kit-mpeg4-422.mov",
                   {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mpeg4",
                    "-pix_fmt", "yuv422p", "-q:v", "4", "-c:a", "pcm_s16le", "-ac", "2"});
}

// 1 s at 10 fps of an RGB codec (PNG frames in QuickTime), no sound.
inline std::filesystem::path kitRgbMovie() {
  return makeMovie("kit-png-rgb.mov", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10", "-t",
                                       "1", "-c:v", "png", "-pix_fmt", "rgb24"});
}

// 1.5 s of 44.1 kHz mono 16-bit PCM.
inline std::filesystem::path kitWav() {
  return makeMovie("kit-sine.wav", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100",
                                    "-t", "1.5", "-c:a", "pcm_s16le", "-ac", "1"});
}

// 1 s of 44.1 kHz stereo MP3 (its decoder delay and padding trimmed by FFmpeg).
inline std::filesystem::path kitMp3() {
  return makeMovie("kit-sine.mp3", {"-f", "lavfi", "-i", "sine=frequency=550:sample_rate=44100",
                                    "-t", "1", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"});
}

// 2 s of H.264 (4:2:0) at 25 fps with AAC, as a camera or an editor writes it.
inline std::filesystem::path kitH264Movie() {
  return makeMovie("kit-h264.mp4",
                   {"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=25", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2"});
}

// What ffmpeg decodes from the file's sound as signed 16-bit samples.
inline std::vector<std::int16_t> ffmpegS16(const std::filesystem::path& source) {
  const std::filesystem::path raw = makeMovie(
      source.filename().string() + ".s16", {"-i", source.string(), "-vn", "-f", "s16le",
                                            "-c:a", "pcm_s16le"});
  std::vector<std::int16_t> out;
  if (raw.empty()) return out;
  const std::vector<std::uint8_t> bytes = readBytes(raw);
  out.resize(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

}  // namespace corvane::test
