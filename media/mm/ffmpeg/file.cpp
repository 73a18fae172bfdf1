/*
 * Opens a movie through libavformat, wraps each stream as a VideoStream or an AudioStream, and
 * serves seeks, packet reads and the duration. open first closes what was open; when probing fails
 * it closes again, so the File ends up fully closed. close destroys the stream wrappers before the
 * format context, because they hold pointers into it. Streams are found by exact dynamic type, so
 * a subclass of either type would not match.
 */
#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "media/mm/ffmpeg/file.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <typeinfo>

#include "foundation/nkx/fs.h"
#include "media/mm/ffmpeg/audio_stream.h"
#include "media/mm/ffmpeg/error_text.h"
#include "media/mm/ffmpeg/log_bridge.h"
#include "media/mm/ffmpeg/video_stream.h"
#include "platform/ffmpeg/local_input.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace nkx::mm::ffmpeg {

namespace {

// Seconds as microseconds, saturated so that a wild value cannot overflow.
std::int64_t toMicroseconds(double seconds) {
  // This limit is just below the int64 maximum (about 9.22e18), so the cast after the checks stays
  // in range. For example, 1e13 seconds gives 1e19 us, which saturates to 9e18.
  constexpr double kLimit = 9.0e18;
  const double us = seconds * 1000000.0;
  // NaN fails both comparisons below, so it is caught first and taken as 0.
  if (std::isnan(us)) return 0;
  if (us >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (us <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(us);
}

template <typename T>
T* firstOfType(const std::vector<std::unique_ptr<Stream>>& streams) {
  for (const auto& stream : streams) {
    if (typeid(*stream) == typeid(T)) return static_cast<T*>(stream.get());
  }
  return nullptr;
}

}  // namespace

File::File() = default;

File::~File() { close(); }

bool File::open(const std::filesystem::path& path, bool openCodecs) {
  return open(nkx::fs::toWide(path), openCodecs);
}

bool File::open(const std::wstring& path, bool openCodecs) {
  installLogBridge();
  close();
  const std::filesystem::path native = nkx::fs::toPath(path);
  std::error_code ec;
  // A FIFO or a device node would block the reader for ever.
  if (!std::filesystem::is_regular_file(native, ec)) return false;

  const std::string utf8 = native.string();
  if (int r = corvane::platform::ffmpeg::openLocalInput(native, context_); r != 0) {
    return callFailed(*this, "avformat_open_input(" + utf8 + ")", r);
  }
  AVFormatContext* raw = context_.get();
  if (int r = avformat_find_stream_info(raw, nullptr); r < 0) {
    callFailed(*this, "avformat_find_stream_info(" + utf8 + ")", r);
    // context_ was already set by openLocalInput, so close() frees it, along with anything else,
    // before returning false.
    close();
    return false;
  }
  // path_ is set only after probing succeeded, so a failed open leaves it empty.
  path_ = path;

  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    AVStream* stream = raw->streams[i];
    if (stream == nullptr || stream->codecpar == nullptr) continue;
    const int index = static_cast<int>(i);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      streams_.push_back(std::make_unique<VideoStream>(index, stream));
    } else {
      streams_.push_back(std::make_unique<AudioStream>(index, stream));
    }
  }
  if (openCodecs) {
    // The results of open() are ignored: a stream whose decoder fails stays listed, and open still
    // returns true.
    for (auto& stream : streams_) stream->open();
  }
  return true;
}

void File::close() {
  // Streams point into the format context: they go first.
  streams_.clear();
  context_.reset();
  path_.clear();
}

VideoStream* File::getVideoStream() const { return firstOfType<VideoStream>(streams_); }

AudioStream* File::getAudioStream() const { return firstOfType<AudioStream>(streams_); }

double File::getDuration() const {
  if (!context_ || context_->duration == AV_NOPTS_VALUE || context_->duration < 0) return 0.0;
  return static_cast<double>(context_->duration) / 1000000.0;
}

bool File::seek(const Stream* stream, double seconds) {
  if (!context_) return false;
  const std::int64_t us = toMicroseconds(seconds);
  if (stream != nullptr) {
    // For example, 2.5 s is 2500000 us, which becomes 225000 ticks in a 1/90000 time base.
    // AVSEEK_FLAG_BACKWARD takes the key frame at or before it.
    const std::int64_t ts = av_rescale_q(us, AVRational{1, 1000000}, stream->stream()->time_base);
    return av_seek_frame(context_.get(), stream->index(), ts, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  // With stream index -1, FFmpeg reads the timestamp in AV_TIME_BASE units, which are
  // microseconds.
  return av_seek_frame(context_.get(), -1, us, 0) >= 0;
}

int File::readPacket(AVPacket* packet) {
  if (!context_ || packet == nullptr) return AVERROR(EINVAL);
  return av_read_frame(context_.get(), packet);
}

}  // namespace nkx::mm::ffmpeg
