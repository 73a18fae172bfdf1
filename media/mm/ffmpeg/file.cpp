#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "media/mm/ffmpeg/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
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
#include <libavformat/avio.h>
#include <libavutil/mathematics.h>
}

namespace nkx::mm::ffmpeg {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// Seconds as microseconds, saturated so that a wild value cannot overflow.
std::int64_t toMicroseconds(double seconds) {
  constexpr double kLimit = 9.0e18;
  const double us = seconds * 1000000.0;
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

// What FFmpeg's reads go through: the descriptor, the position FFmpeg is
// at, and the large reader.
struct File::e_io {
  int fd = -1;
  std::int64_t position = 0;
  LargeRead largeRead;
  std::size_t threshold = 0;
  AVIOContext* context = nullptr;  // owns its buffer

  ~e_io() {
    if (context != nullptr) {
      av_freep(&context->buffer);
      avio_context_free(&context);
    }
    if (fd >= 0) ::close(fd);
  }
};

File::File() = default;

File::~File() { close(); }

void File::setLargeRead(LargeRead reader, std::size_t threshold) {
  largeRead_ = std::move(reader);
  largeThreshold_ = threshold;
  if (io_) {
    io_->largeRead = largeRead_;
    io_->threshold = largeThreshold_;
  }
}

bool File::readAt(std::int64_t offset, std::uint8_t* out, std::size_t size) const {
  if (!io_ || io_->fd < 0 || offset < 0) return false;
  while (size > 0) {
    const ssize_t n = ::pread(io_->fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

int File::readIo(void* opaque, std::uint8_t* buffer, int size) {
  auto* io = static_cast<e_io*>(opaque);
  if (size <= 0) return 0;
  const auto wanted = static_cast<std::size_t>(size);
  if (io->largeRead && io->threshold > 0 && wanted >= io->threshold) {
    // A truncated file fails here and is read again below, up to its end.
    if (io->largeRead(io->position, buffer, wanted)) {
      io->position += size;
      return size;
    }
  }
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(io->fd, buffer + got, wanted - got, static_cast<off_t>(io->position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (got > 0) break;
      return AVERROR(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return AVERROR_EOF;
  io->position += static_cast<std::int64_t>(got);
  return static_cast<int>(got);
}

std::int64_t File::seekIo(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<e_io*>(opaque);
  struct stat st {};
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return ::fstat(io->fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += io->position;
      break;
    case SEEK_END:
      if (::fstat(io->fd, &st) != 0) return AVERROR(errno);
      offset += static_cast<std::int64_t>(st.st_size);
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  io->position = offset;
  return offset;
}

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
  auto io = std::make_unique<e_io>();
  io->fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
  if (io->fd < 0) return error("open(%s) (%s)", utf8.c_str(), std::strerror(errno));
  io->largeRead = largeRead_;
  io->threshold = largeThreshold_;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return false;
  io->context = avio_alloc_context(buffer, kIoBufferSize, 0, io.get(), &File::readIo, nullptr, &File::seekIo);
  if (io->context == nullptr) {
    av_free(buffer);
    return false;
  }
  // The movie is read through our own positional reads of the file.
  if (int r = corvane::platform::ffmpeg::openLocalInput(native, context_, io->context); r != 0) {
    return callFailed(*this, "avformat_open_input(" + utf8 + ")", r);
  }
  io_ = std::move(io);
  AVFormatContext* raw = context_.get();
  if (int r = avformat_find_stream_info(raw, nullptr); r < 0) {
    callFailed(*this, "avformat_find_stream_info(" + utf8 + ")", r);
    close();
    return false;
  }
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
    for (auto& stream : streams_) stream->open();
  }
  return true;
}

void File::close() {
  // Streams point into the format context: they go first, and the context
  // before the reads it made through io_.
  streams_.clear();
  context_.reset();
  io_.reset();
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
    const std::int64_t ts = av_rescale_q(us, AVRational{1, 1000000}, stream->stream()->time_base);
    return av_seek_frame(context_.get(), stream->index(), ts, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  return av_seek_frame(context_.get(), -1, us, 0) >= 0;
}

int File::readPacket(AVPacket* packet) {
  if (!context_ || packet == nullptr) return AVERROR(EINVAL);
  return av_read_frame(context_.get(), packet);
}

}  // namespace nkx::mm::ffmpeg
