#pragma once

#include <cstddef>
#include <vector>

#include "media/mm/ffmpeg/stream.h"

namespace nkx::mm::ffmpeg {

// Every stream that is not video (a data track as well as a sound track).
// Decoding turns a packet into channel-interleaved 32-bit floats at the
// stream's own rate: the resampler only converts the sample format, through
// planar float buffers that hold two seconds per channel, allocated at open.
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
  bool initResampler(AVSampleFormat inputFormat);
  bool receiveFrames();
  bool convertFrame(const AVFrame& frame);
  void freeBuffers();

  ResamplerPtr resampler_;
  AVChannelLayout layout_ = {};
  AVSampleFormat inputFormat_ = AV_SAMPLE_FMT_NONE;
  std::uint8_t** planes_ = nullptr;  // av_samples_alloc_array_and_samples
  int lineSize_ = 0;
  int channels_ = 0;
  int rate_ = 0;
  int capacity_ = 0;
  std::vector<float> interleaved_;
  int lastSamples_ = 0;
  int lastValues_ = 0;
  bool warnedCut_ = false;
  bool warnedChange_ = false;
};

}  // namespace nkx::mm::ffmpeg
