#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "media/mm/ffmpeg/av.h"

namespace nkx::mm::ffmpeg {

class Stream;
class VideoStream;
class AudioStream;

// One movie file opened through libavformat, with a Stream for every stream
// that has codec parameters, in the file's order. Video packets are read raw
// (av_read_frame on formatContext()); only audio is decoded through FFmpeg.
// Used by one thread at a time.
//
// FFmpeg reads the file through this class (its own descriptor, positional
// reads), not through its file protocol: a read of at least the large-read
// size (a whole video packet, which FFmpeg reads straight into the packet)
// goes to the large reader when one is set, which may spread it over
// threads. Either way every byte is read once, into the packet.
class File : public nkx::log::Obj {
 public:
  File();
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const char* className() const override { return "nkx::mm::ffmpeg::File"; }

  // Closes what is open, then opens the movie and lists its streams; with
  // openCodecs every stream also gets its decoder opened (a stream whose
  // decoder fails is only logged). False for a missing file, an unreadable
  // container or failed stream probing; the File is then closed.
  bool open(const std::wstring& path, bool openCodecs);
  bool open(const std::filesystem::path& path, bool openCodecs);
  // Destroys the streams, then closes the input. Safe when closed.
  void close();

  // The first stream whose type is exactly VideoStream / AudioStream; null
  // when there is none. Every stream that is not video is an AudioStream, so
  // a data track listed before the sound track is the one returned.
  VideoStream* getVideoStream() const;
  AudioStream* getAudioStream() const;
  // Seconds; 0 while closed or when the container states no duration.
  double getDuration() const;

  // With a stream: the key frame at or before `seconds` of that stream.
  // Without: a seek of the container in microseconds. True when FFmpeg
  // accepted it.
  bool seek(const Stream* stream, double seconds);

  // Reads the next packet into `packet` (av_read_frame). 0, a negative FFmpeg
  // code, or AVERROR_EOF at the end.
  int readPacket(AVPacket* packet);

  // Reads `size` bytes at `offset` into `out` and returns when all of them
  // are there; false when the file ends first or a read fails.
  using LargeRead = std::function<bool(std::int64_t offset, std::uint8_t* out, std::size_t size)>;
  // Set before open, or between reads on the reading thread.
  void setLargeRead(LargeRead reader, std::size_t threshold);
  // Reads exactly `size` bytes at `offset` of the open file into `out`
  // (any thread; for a large reader's parts); false when it ends first or a
  // read fails.
  bool readAt(std::int64_t offset, std::uint8_t* out, std::size_t size) const;

  bool isOpen() const { return context_ != nullptr; }
  AVFormatContext* formatContext() const { return context_.get(); }
  const std::wstring& path() const { return path_; }
  const std::vector<std::unique_ptr<Stream>>& streams() const { return streams_; }

 private:
  struct e_io;
  static int readIo(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seekIo(void* opaque, std::int64_t offset, int whence);

  std::unique_ptr<e_io> io_;  // outlives context_: FFmpeg reads through it
  FormatContextPtr context_;
  LargeRead largeRead_;
  std::size_t largeThreshold_ = 0;
  std::wstring path_;
  std::vector<std::unique_ptr<Stream>> streams_;
};

}  // namespace nkx::mm::ffmpeg
