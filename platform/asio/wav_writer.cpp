/*
 * Writes a growing 32-bit integer PCM WAV file through stdio. open writes a header with zero
 * sizes, and write appends interleaved samples. writeHeader seeks back, rewrites the RIFF and data
 * sizes, then returns to the end; this happens once rate_ frames have gone out since the last
 * rewrite, when the frame bound is reached, and at close. A failed write sets failed_, after which
 * write refuses and close skips the final header.
 */
#include "platform/asio/wav_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvane::platform::asio {

namespace {

constexpr std::uint64_t kHeaderBytes = 44;
// The RIFF size field holds 36 plus the data bytes in 32 bits, so the data may use at most
// 0xFFFFFFFF less the 44 header bytes.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

// Stores in little-endian byte order whatever the host order is, as the WAV header requires.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

bool WavWriter::open(const std::filesystem::path& path, int channels, int rate, std::uint64_t maxFrames) {
  // Closing first finishes the header of a file still open from an earlier open.
  close();
  error_.clear();
  failed_ = false;
  frames_ = framesAtHeader_ = 0;
  if (channels <= 0 || rate <= 0) {
    error_ = "no channels to capture";
    return false;
  }
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Close-on-exec: spawned tools never inherit it.
  file_ = std::fopen(path.c_str(), "wbe");
  if (file_ == nullptr) {
    error_ = fmt::format("cannot write {} ({})", path.string(), std::strerror(errno));
    return false;
  }
  channels_ = channels;
  rate_ = rate;
  // Four bytes per sample; with 2 channels this is 4294967251 / 8 = 536870906 frames.
  const std::uint64_t formatFrames = kMaxDataBytes / (static_cast<std::uint64_t>(channels) * 4);
  maxFrames_ = maxFrames == 0 ? formatFrames : std::min(maxFrames, formatFrames);
  if (!writeHeader()) {
    close();
    return false;
  }
  return true;
}

bool WavWriter::writeHeader() {
  const std::uint64_t dataBytes = frames_ * static_cast<std::uint64_t>(channels_) * 4;
  std::uint8_t h[kHeaderBytes] = {};
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, static_cast<std::uint32_t>(36 + dataBytes));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // integer PCM
  put16(h + 22, static_cast<std::uint16_t>(channels_));
  put32(h + 24, static_cast<std::uint32_t>(rate_));
  put32(h + 28, static_cast<std::uint32_t>(rate_ * channels_ * 4));
  put16(h + 32, static_cast<std::uint16_t>(channels_ * 4));
  put16(h + 34, 32);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<std::uint32_t>(dataBytes));
  const long end = static_cast<long>(kHeaderBytes + dataBytes);
  // Header first, then back to the end of the data so later fwrites append rather than overwrite
  // it; the flush lets a reader see the new sizes.
  const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h &&
                  std::fseek(file_, end, SEEK_SET) == 0 && std::fflush(file_) == 0;
  if (!ok) {
    failed_ = true;
    error_ = fmt::format("cannot write the capture ({})", std::strerror(errno));
  }
  framesAtHeader_ = frames_;
  return ok;
}

bool WavWriter::write(const std::int32_t* interleaved, std::uint32_t frames) {
  if (file_ == nullptr || failed_) return false;
  // frames_ never passes maxFrames_, so room cannot wrap; once it is 0 every further frame is
  // dropped and write still reports success.
  const std::uint64_t room = maxFrames_ - frames_;
  const std::uint64_t n = std::min<std::uint64_t>(frames, room);
  if (n == 0) return true;
  // Little-endian on every machine this runs on: the samples go as they are.
  const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_);
  if (std::fwrite(interleaved, sizeof(std::int32_t), values, file_) != values) {
    failed_ = true;
    error_ = fmt::format("cannot write the capture ({})", std::strerror(errno));
    return false;
  }
  frames_ += n;
  // At 48000 Hz with blocks of 512 frames, the 94th block brings the count to 48128 and rewrites
  // the header.
  if (frames_ - framesAtHeader_ >= static_cast<std::uint64_t>(rate_) || frames_ == maxFrames_) {
    return writeHeader();
  }
  return true;
}

void WavWriter::close() {
  if (file_ == nullptr) return;
  if (!failed_) writeHeader();
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace corvane::platform::asio
