#pragma once

#include <cstddef>
#include <vector>

#include "media/mm/ffmpeg/stream.h"

namespace nkx::mm::ffmpeg {

// Every stream that is not video (a data track as well as a sound track).
// Decoding turns a packet into channel-interleaved 32-bit floats at the
// stream's own rate: the resampler only converts the sample format, through
// planar float buffers that hold two seconds per channel, allocated at open.
// Frames whose channel layout or rate differ from the stream's (a stream
// that changes mid-way) are resampled to the stream's layout and rate, so
// they fit the media's frames; the resampler is made anew for them.
class AudioStream : public Stream {
 public:
  using Stream::Stream;
  ~AudioStream() override;

  const char* className() const override { return "nkx::mm::ffmpeg::AudioStream"; }

  bool open() override;
  void close() override;
  // Decodes the frames this packet yields into the interleaved output.
  // False at the end of the stream, on a decoder error, or without an open
  // decoder. A packet that yields no frame gives true with 0 samples.
  bool decode(const AVPacket* packet) override;

  int channelCount() const { return channels_; }
  int sampleRate() const { return rate_; }
  // Samples per channel the buffers hold (two seconds).
  int capacity() const { return capacity_; }
  // The resampler's channel layout (the stream's, or the first n channels
  // when the stream leaves it unset).
  const AVChannelLayout& channelLayout() const { return layout_; }
  int lastSampleCount() const { return lastSamples_; }
  int lastValueCount() const { return lastValues_; }
  // lastValueCount() valid floats, sample k of channel c at k * channels + c.
  const float* data() const { return interleaved_.data(); }
  const std::vector<float>& interleaved() const { return interleaved_; }

 private:
  // From frames of this layout, format and rate to the stream's layout and
  // rate in planar float.
  bool initResampler(const AVChannelLayout& inputLayout, AVSampleFormat inputFormat, int inputRate);
  bool receiveFrames();
  bool convertFrame(const AVFrame& frame);
  void freeBuffers();

  ResamplerPtr resampler_;
  AVChannelLayout layout_ = {};
  AVSampleFormat inputFormat_ = AV_SAMPLE_FMT_NONE;
  AVChannelLayout inputLayout_ = {};
  int inputRate_ = 0;
  std::uint8_t** planes_ = nullptr;  // av_samples_alloc_array_and_samples
  int lineSize_ = 0;
  int channels_ = 0;
  int rate_ = 0;
  int capacity_ = 0;
  std::vector<float> interleaved_;
  int lastSamples_ = 0;
  int lastValues_ = 0;
  bool warnedCut_ = false;
};

}  // namespace nkx::mm::ffmpeg
