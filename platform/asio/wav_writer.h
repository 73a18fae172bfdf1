#pragma once

// A WAV file of 32-bit signed integer PCM (format 1), written as it grows:
// the header's sizes are brought up to date about once a second of sound
// and at close, so a reader finds a valid file even while it is written.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace corvane::platform::asio {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (truncates) the file and writes its header. maxFrames bounds
  // the sound kept (0: as much as the format holds, about 4 GiB). False
  // with the reason in error() when the file cannot be written.
  bool open(const std::filesystem::path& path, int channels, int rate, std::uint64_t maxFrames);
  // Appends frames of `channels` interleaved samples; frames past the bound
  // are dropped. False once a write failed.
  bool write(const std::int32_t* interleaved, std::uint32_t frames);
  // Brings the header up to date and closes the file.
  void close();

  bool isOpen() const { return file_ != nullptr; }
  std::uint64_t framesWritten() const { return frames_; }
  const std::string& error() const { return error_; }

 private:
  bool writeHeader();

  std::FILE* file_ = nullptr;
  int channels_ = 0;
  int rate_ = 0;
  std::uint64_t maxFrames_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t framesAtHeader_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace corvane::platform::asio
