#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "media/mm/ffmpeg/audio_stream.h"

#include <fmt/format.h>

#include <algorithm>

#include "media/mm/ffmpeg/error_text.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace nkx::mm::ffmpeg {

AudioStream::~AudioStream() { AudioStream::close(); }

void AudioStream::freeBuffers() {
  // planes_[0] points at the one block that all planes share, so it is freed before the pointer
  // array itself.
  if (planes_) {
    av_freep(&planes_[0]);
    av_freep(&planes_);
  }
  lineSize_ = 0;
}

void AudioStream::close() {
  resampler_.reset();
  freeBuffers();
  av_channel_layout_uninit(&layout_);
  interleaved_.clear();
  interleaved_.shrink_to_fit();
  inputFormat_ = AV_SAMPLE_FMT_NONE;
  channels_ = rate_ = capacity_ = 0;
  lastSamples_ = lastValues_ = 0;
  warnedCut_ = warnedChange_ = false;
  Stream::close();
}

bool AudioStream::initResampler(AVSampleFormat inputFormat) {
  SwrContext* raw = nullptr;
  // Input and output share layout and rate, so this context converts only the sample format.
  int r = swr_alloc_set_opts2(&raw, &layout_, AV_SAMPLE_FMT_FLTP, rate_, &layout_, inputFormat,
                              rate_, 0, nullptr);
  ResamplerPtr resampler(raw);
  if (r >= 0) r = swr_init(resampler.get());
  if (r < 0) return callFailed(*this, "Failed to initialize the resampling context", r);
  resampler_ = std::move(resampler);
  inputFormat_ = inputFormat;
  return true;
}

bool AudioStream::open() {
  nkx::log::Obj::ScopeLog scope(this, "open(st=%d)", index_);
  if (!Stream::open()) return false;

  const AVChannelLayout& given = codecpar_->ch_layout;
  const auto format = static_cast<AVSampleFormat>(codecpar_->format);
  const char* formatName = av_get_sample_fmt_name(format);
  log("Audio(longname=%s,format=%d,format=%s,ch=%d,chlayout=%llu,rate=%d,framesize=%d,align=%d)",
      decoder_->long_name ? decoder_->long_name : "", codecpar_->format,
      formatName ? formatName : "none", given.nb_channels,
      given.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<unsigned long long>(given.u.mask) : 0ULL,
      codecpar_->sample_rate, codecpar_->frame_size, codecpar_->block_align);

  if (given.nb_channels <= 0) return error("No channels");
  if (codecpar_->sample_rate <= 0) return error("No sample rate");
  if (formatName == nullptr) return error("No sample format");

  av_channel_layout_uninit(&layout_);
  // The channel limit keeps the shift inside 64 bits; 2 channels give mask 3.
  if (given.order == AV_CHANNEL_ORDER_UNSPEC && given.nb_channels < 64) {
    // An unset layout means the first n channels, in order.
    av_channel_layout_from_mask(&layout_, (1ULL << given.nb_channels) - 1);
    log("[WARNING] Updated chLayout=%llu", static_cast<unsigned long long>(layout_.u.mask));
  } else if (int r = av_channel_layout_copy(&layout_, &given); r < 0) {
    return callFailed(*this, "av_channel_layout_copy", r);
  }

  rate_ = codecpar_->sample_rate;
  channels_ = layout_.nb_channels;
  if (!initResampler(format)) return false;

  // This is two seconds of samples, because rescaling by rate over rate leaves 2*rate unchanged:
  // 48000 Hz gives 96000 per channel.
  capacity_ = static_cast<int>(av_rescale_rnd(2LL * rate_, rate_, rate_, AV_ROUND_UP));
  if (av_samples_alloc_array_and_samples(&planes_, &lineSize_, channels_, capacity_,
                                         AV_SAMPLE_FMT_FLTP, 0) < 0) {
    planes_ = nullptr;
    return error("Cannot allocate destination buffers");
  }
  interleaved_.assign(static_cast<std::size_t>(channels_) * capacity_, 0.0f);
  return true;
}

bool AudioStream::decode(const AVPacket* packet) {
  if (!isOpen() || !resampler_ || !planes_) return false;
  // The counts describe only this call's packet.
  lastSamples_ = 0;
  lastValues_ = 0;
  int r = avcodec_send_packet(context_.get(), packet);
  if (r == AVERROR(EAGAIN)) {
    // The decoder still holds output: take it first, then the packet fits.
    receiveFrames();
    r = avcodec_send_packet(context_.get(), packet);
  }
  if (r < 0) {
    if (r == AVERROR_EOF) {
      log("--------------- EOF ---------------");
    } else {
      callFailed(*this, "avcodec_send_packet", r);
    }
    return false;
  }
  return receiveFrames();
}

bool AudioStream::receiveFrames() {
  bool ok = true;
  // A failed conversion does not stop the loop, so later frames still land.
  while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
    ok = convertFrame(*frame_) && ok;
    av_frame_unref(frame_.get());
  }
  // The call counts as a success when any samples arrived, even if some frame failed.
  return ok || lastSamples_ > 0;
}

bool AudioStream::convertFrame(const AVFrame& frame) {
  // A mismatched frame is skipped but reported as handled, so decoding goes on; the warning is
  // given once until close.
  if (frame.ch_layout.nb_channels != channels_ || frame.sample_rate != rate_) {
    // The handler sized its frames from the stream's parameters; samples of
    // another shape cannot go into them.
    if (!warnedChange_) {
      error("Frame dropped (ch=%d rate=%d, stream ch=%d rate=%d)", frame.ch_layout.nb_channels,
            frame.sample_rate, channels_, rate_);
      warnedChange_ = true;
    }
    return true;
  }
  if (frame.format != inputFormat_ && !initResampler(static_cast<AVSampleFormat>(frame.format))) {
    return false;
  }

  // room caps one packet's output at capacity_; samples beyond it are dropped, with one warning
  // until close.
  const int room = capacity_ - lastSamples_;
  const int input = std::min(frame.nb_samples, room);
  if (input < frame.nb_samples && !warnedCut_) {
    error("Frame of %d samples cut to %d", frame.nb_samples, input);
    warnedCut_ = true;
  }
  if (input <= 0) return true;

  // swr_get_delay counts samples still buffered in the resampler, and equal rates keep the sum: 3
  // buffered plus 1024 in asks for 1027 out, capped at capacity_.
  const std::int64_t wanted =
      av_rescale_rnd(swr_get_delay(resampler_.get(), rate_) + input, rate_, rate_, AV_ROUND_UP);
  const int outCount = static_cast<int>(std::min<std::int64_t>(wanted, capacity_));
  const int converted =
      swr_convert(resampler_.get(), planes_, outCount,
                  const_cast<const std::uint8_t**>(frame.extended_data), input);
  if (converted < 0) {
    return callFailed(*this, "Cannot convert", converted,
                      fmt::format("nsamp={} nb_samples={}", outCount, frame.nb_samples));
  }
  // The resampler may give out buffered samples beyond this frame's input, so the count is clamped
  // to room again.
  const int count = std::min(converted, room);
  float* outBase = interleaved_.data() + static_cast<std::size_t>(lastSamples_) * channels_;
  for (int c = 0; c < channels_; ++c) {
    const float* plane = reinterpret_cast<const float*>(planes_[c]);
    // Sample k of channel c lands at k*channels_ + c after the gathered ones; with 2 channels, k=3
    // of c=1 goes to 7.
    for (int k = 0; k < count; ++k) outBase[static_cast<std::size_t>(k) * channels_ + c] = plane[k];
  }
  lastSamples_ += count;
  lastValues_ = lastSamples_ * channels_;
  return true;
}

}  // namespace nkx::mm::ffmpeg
