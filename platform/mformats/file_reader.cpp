/*
 * Reads a media file with FFmpeg and hands out frames as IMFFrame objects, by time or one after
 * the other. ReaderOpen opens the file, picks one picture stream and one sound stream, opens their
 * decoders and fills e_source, which holds all decoding state under the reader's lock. videoFrame
 * either decodes on from the last position or seeks, then converts the picture and attaches the
 * sound of its interval from an AudioQueue that demuxing fills as it goes. Files with no picture
 * stream are cut into fixed sound frames by soundFrame instead. All times are in 100 ns ticks.
 */
#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "platform/mformats/file_reader.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "platform/ffmpeg/local_input.h"
#include "platform/mformats/audio_queue.h"
#include "platform/mformats/kit_frame.h"
#include "platform/mformats/video_convert.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace corvane::platform::mformats {

namespace {

using ffmpeg::CodecContextPtr;
using ffmpeg::FormatContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::ResamplerPtr;

// The tick of the reader's times: one second is 10000000 ticks.
constexpr AVRational kRtBase = {1, 10000000};
// The file's error for a path that names no file.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
// A time this far past the last frame still decodes on instead of seeking.
constexpr LONGLONG kReadOnWindow = 10000000;
// Video packets read ahead while the sound of a frame is looked for.
constexpr std::size_t kMaxQueuedPackets = 2000;
// Bounds on one call's decoding (a broken file must not hold the caller).
constexpr int kMaxDecodeSteps = 200000;

HRESULT libavFailed(const std::string& call, int code) {
  com::setErrorInfo(call, code);
  return com::E_FAIL;
}

// The first video stream that is a picture sequence (a cover picture is not).
int findVideoStream(const AVFormatContext& f) {
  for (unsigned i = 0; i < f.nb_streams; ++i) {
    const AVStream* s = f.streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Prefers the average frame rate, then the real base rate, and assumes 25 frames per second when
// neither is valid.
double streamRate(const AVStream& s) {
  if (s.avg_frame_rate.num > 0 && s.avg_frame_rate.den > 0) return av_q2d(s.avg_frame_rate);
  if (s.r_frame_rate.num > 0 && s.r_frame_rate.den > 0) return av_q2d(s.r_frame_rate);
  return 25.0;
}

// On success out takes the opened context; on failure out is untouched and the FFmpeg error is
// returned. Only the video decoder asks for threads.
int openDecoder(AVStream& stream, bool threads, CodecContextPtr& out) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return AVERROR_DECODER_NOT_FOUND;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return AVERROR(ENOMEM);
  if (int r = avcodec_parameters_to_context(context.get(), stream.codecpar); r < 0) return r;
  // Lets the decoder read packet timestamps in the stream's time base.
  context->pkt_timebase = stream.time_base;
  if (threads) {
    context->thread_count = 0;  // as many as FFmpeg finds useful
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (int r = avcodec_open2(context.get(), codec, nullptr); r < 0) return r;
  out = std::move(context);
  return 0;
}

}  // namespace

// ---- the opened file ------------------------------------------------------------

struct FileReader::e_source {
  FormatContextPtr format;
  int video = -1;
  int audio = -1;
  CodecContextPtr videoCodec;
  CodecContextPtr audioCodec;
  ResamplerPtr resampler;
  PacketPtr packet;
  FramePtr decoded;
  FramePtr audioFrame;
  FramePtr last;  // the last picture taken from the decoder
  // The interval of last, in ticks.
  LONGLONG lastT0 = 0;
  LONGLONG lastT1 = 0;
  bool haveLast = false;
  std::deque<PacketPtr> queued;  // video packets read ahead
  AudioQueue sound;
  // Scratch space for resampler output, reused for every sound frame.
  std::vector<std::int16_t> converted;
  VideoConverter converter;
  M_AV_PROPS props;
  double duration = 0.0;
  double rate = 0.0;
  std::int64_t videoStart = 0;     // the video's first timestamp (its time base)
  std::int64_t frameTicks = 1;     // one frame in the video's time base
  std::int64_t originSample = 0;   // sample index of the source's time 0
  bool demuxEnded = false;
  bool videoFlushed = false;
  bool audioEnded = false;
  LONGLONG position = 0;          // end of the last picture decoded (-1: after a seek)
  std::int64_t nextAudioFrame = 0;  // sound files: the frame -1 reads
  std::int64_t soundPosition = 0;   // sound files: first sample not yet handed out
  // Counts seeks for seekCount.
  int seeks = 0;

  bool soundOnly() const { return video < 0; }
  AVStream* stream(int index) const { return format->streams[index]; }

  // Turns ticks into a sample index at the file's rate: at 48000 Hz, 400000 ticks (40 ms) give
  // sample 1920.
  std::int64_t sampleAt(LONGLONG rt) const {
    return av_rescale(rt, props.audProps.nSamplesPerSec, kRtBase.den);
  }

  // ---- reading --------------------------------------------------------------

  void decodeSound(const AVPacket* p) {
    if (!audioCodec || audioEnded) return;
    // A null packet drains the decoder; if even that is refused, no more sound will come.
    if (avcodec_send_packet(audioCodec.get(), p) < 0 && p == nullptr) audioEnded = true;
    // Takes every frame the decoder has ready; EAGAIN or another error ends this call without
    // ending the sound.
    for (int guard = 0; guard < kMaxDecodeSteps; ++guard) {
      const int r = avcodec_receive_frame(audioCodec.get(), audioFrame.get());
      if (r == AVERROR_EOF) {
        audioEnded = true;
        return;
      }
      if (r < 0) return;
      queueSound(*audioFrame);
      av_frame_unref(audioFrame.get());
    }
  }

  bool makeResampler(const AVFrame& f) {
    AVChannelLayout out = {};
    const int channels = props.audProps.nChannels;
    // The output keeps the input's layout when it is known and has the stream's channel count,
    // otherwise the default layout for that count.
    if (f.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && f.ch_layout.nb_channels == channels) {
      av_channel_layout_copy(&out, &f.ch_layout);
    } else {
      av_channel_layout_default(&out, channels);
    }
    AVChannelLayout in = {};
    if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in, f.ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&in, &f.ch_layout);
    }
    SwrContext* raw = nullptr;
    // Converts from whatever format and rate the frame has to interleaved signed 16-bit at the
    // stream's sample rate.
    int r = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_S16, props.audProps.nSamplesPerSec, &in,
                                static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    // Wrapped before r is checked, so the allocated context has an owner on both paths.
    ResamplerPtr made(raw);
    if (r >= 0) r = swr_init(raw);
    if (r < 0) {
      com::setErrorInfo("swr_init", r);
      return false;
    }
    // Made once from the first frame's format and kept across seeks while the source is open.
    resampler = std::move(made);
    return true;
  }

  void queueSound(const AVFrame& f) {
    const int channels = props.audProps.nChannels;
    // Frames with another channel count are skipped, which keeps the resampler's input layout
    // fixed.
    if (channels <= 0 || f.nb_samples <= 0 || f.ch_layout.nb_channels != channels) return;
    if (!resampler && !makeResampler(f)) return;
    // The bound covers these input samples plus any the resampler still holds back.
    const int room = swr_get_out_samples(resampler.get(), f.nb_samples);
    if (room <= 0) return;
    converted.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(channels));
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(converted.data())};
    const int made = swr_convert(resampler.get(), out, room,
                                 const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
    if (made <= 0) return;
    // Only the first frame after a reset is placed by its pts, relative to originSample; later
    // frames follow on. Example: pts 96000 in a 1/48000 time base with originSample 48000 places
    // the first sample at 48000.
    std::int64_t first = sound.placed() ? sound.end() : 0;
    if (!sound.placed() && f.pts != AV_NOPTS_VALUE) {
      first = av_rescale_q(f.pts, stream(audio)->time_base, {1, props.audProps.nSamplesPerSec}) -
              originSample;
    }
    sound.append(converted.data(), static_cast<std::size_t>(made), first);
  }

  // One packet from the file: video is queued, sound decoded at once.
  int demuxOne() {
    const int r = av_read_frame(format.get(), packet.get());
    if (r < 0) return r;
    if (packet->stream_index == video) {
      // The shared packet is reused by each read, so a video packet's data moves into a packet of
      // its own before it is queued; if that allocation fails the packet is lost.
      PacketPtr kept(av_packet_alloc());
      if (kept) {
        av_packet_move_ref(kept.get(), packet.get());
        queued.push_back(std::move(kept));
      }
    } else if (packet->stream_index == audio) {
      decodeSound(packet.get());
    }
    // Clears the shared packet for the next read, whatever its stream.
    av_packet_unref(packet.get());
    return 0;
  }

  void endOfFile() {
    demuxEnded = true;
    // Drains the sound decoder once the file has no more packets.
    if (!audioEnded) decodeSound(nullptr);
  }

  // The next picture from the decoder: 0, AVERROR_EOF or a failure.
  int nextPicture(AVFrame* out) {
    for (int guard = 0; guard < kMaxDecodeSteps; ++guard) {
      int r = avcodec_receive_frame(videoCodec.get(), out);
      // A picture, EOF or error goes back to the caller. On EAGAIN the decoder is fed from the
      // queue first, then flushed once the file has ended, and otherwise the file is read further.
      if (r != AVERROR(EAGAIN)) return r;
      if (!queued.empty()) {
        PacketPtr p = std::move(queued.front());
        queued.pop_front();
        // A damaged packet is passed over, as FFmpeg itself does.
        avcodec_send_packet(videoCodec.get(), p.get());
        continue;
      }
      if (demuxEnded) {
        if (videoFlushed) return AVERROR_EOF;
        // The flush is sent once; EAGAIN after it counts as the end of the pictures.
        videoFlushed = true;
        avcodec_send_packet(videoCodec.get(), nullptr);
        continue;
      }
      r = demuxOne();
      // A read error counts as the end of the file.
      if (r < 0) endOfFile();
    }
    // Too many steps without an answer give EIO.
    return AVERROR(EIO);
  }

  // Reads until the sound reaches sample `until` (or the file ends).
  void soundUpTo(std::int64_t until) {
    if (audio < 0) return;
    for (int guard = 0; guard < kMaxDecodeSteps; ++guard) {
      // Stops as soon as the queue reaches until, so each frame's sound is read only as far as
      // needed.
      if (audioEnded || (sound.placed() && sound.end() >= until)) return;
      if (demuxEnded) {
        decodeSound(nullptr);
        audioEnded = true;
        return;
      }
      // Stops once kMaxQueuedPackets video packets are waiting, so sound far behind its video is
      // not chased without limit; take then fills the gap with silence.
      if (queued.size() >= kMaxQueuedPackets) return;
      if (demuxOne() < 0) endOfFile();
    }
  }

  void intervalOf(const AVFrame& f, LONGLONG& t0, LONGLONG& t1) const {
    const AVRational tb = stream(video)->time_base;
    std::int64_t ts = f.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f.pts;
    // Uses the packet's duration when it has one, else one nominal frame.
    const std::int64_t ticks = f.pkt_duration > 0 ? f.pkt_duration : frameTicks;
    if (ts == AV_NOPTS_VALUE) {
      // No time at all: right after the previous picture.
      t0 = haveLast ? lastT1 : 0;
      t1 = t0 + std::max<LONGLONG>(av_rescale_q(ticks, tb, kRtBase), 1);
      return;
    }
    // Times count from the video's first timestamp. Example: time base 1/90000, videoStart 0, ts
    // 3600 and 3600 ticks give t0 400000 and t1 800000, that is 40 ms to 80 ms.
    t0 = av_rescale_q(ts - videoStart, tb, kRtBase);
    t1 = av_rescale_q(ts + ticks - videoStart, tb, kRtBase);
    // Keeps every interval at least one tick long.
    if (t1 <= t0) t1 = t0 + 1;
  }

  void seek(double seconds) {
    ++seeks;
    const int index = soundOnly() ? audio : video;
    const AVStream* s = stream(index);
    // Example: 2.5 seconds in a 1/1000 time base with start_time 0 seek to timestamp 2500.
    const std::int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    const std::int64_t ts =
        start + av_rescale_q(std::llround(std::max(seconds, 0.0) * 1e6), {1, 1000000}, s->time_base);
    // Seeks back to the nearest keyframe at or before ts; if that fails, to any frame.
    if (av_seek_frame(format.get(), index, ts, AVSEEK_FLAG_BACKWARD) < 0) {
      av_seek_frame(format.get(), index, ts, AVSEEK_FLAG_ANY);
    }
    if (videoCodec) avcodec_flush_buffers(videoCodec.get());
    if (audioCodec) avcodec_flush_buffers(audioCodec.get());
    // Everything read or decoded before the seek is dropped, so no old packet or sample follows
    // the new position.
    queued.clear();
    sound.reset(props.audProps.nChannels);
    demuxEnded = false;
    videoFlushed = false;
    audioEnded = !audioCodec;
    haveLast = false;
    // -1 marks that no picture has been decoded since the seek.
    position = -1;
  }

  // ---- frames ---------------------------------------------------------------

  HRESULT hand(KitFrame* frame, IMFFrame** out) {
    // Gives the frame the source's sound properties and passes it to the caller through out.
    frame->props.audProps = props.audProps;
    *out = frame;
    return com::S_OK;
  }

  HRESULT picture(const AVFrame& f, LONGLONG t0, LONGLONG t1, const M_AV_PROPS& want,
                  IMFFrame** out) {
    com::ComPtr<KitFrame> frame(new KitFrame);
    frame->time = {t0, t1};
    // Converts to the requested format and size; a negative requested height counts by its size
    // only.
    if (!converter.convert(f, want.vidProps.fccType, want.vidProps.nWidth,
                           std::abs(want.vidProps.nHeight), rate, *frame.get())) {
      return com::E_FAIL;
    }
    if (audio >= 0 && props.audProps.nChannels > 0) {
      const std::int64_t s0 = sampleAt(t0);
      const std::int64_t s1 = sampleAt(t1);
      // Reads on until the sound covers the interval, then takes exactly those samples, which also
      // drops all earlier sound. Example: at 48000 Hz the interval 0 to 400000 takes samples 0 to
      // 1920.
      soundUpTo(s1);
      sound.take(s0, s1, frame->audio);
    }
    return hand(frame.detach(), out);
  }

  HRESULT videoFrame(double time, const M_AV_PROPS& want, IMFFrame** out) {
    if (time >= 0.0) {
      const LONGLONG target = std::llround(time * 1e7);
      // Decodes on only for a target at or after the end of the last picture and less than a
      // second beyond it; any other target, and any target right after a seek, seeks.
      const bool readOn = position >= 0 && target >= position && target - position < kReadOnWindow;
      if (!readOn) seek(time);
      for (int guard = 0; guard < kMaxDecodeSteps; ++guard) {
        const int r = nextPicture(decoded.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) return libavFailed("avcodec_receive_frame", r);
        LONGLONG t0 = 0;
        LONGLONG t1 = 0;
        intervalOf(*decoded, t0, t1);
        position = t1;
        // The first picture ending after the target answers. Example at 25 fps: target 10000000
        // skips the picture from 0.96 s to 1.00 s and returns the one from 1.00 s to 1.04 s.
        if (t1 > target) return picture(*decoded, t0, t1, want, out);
        // Passed over, but kept: past the end the last picture is the answer.
        av_frame_unref(last.get());
        av_frame_move_ref(last.get(), decoded.get());
        lastT0 = t0;
        lastT1 = t1;
        haveLast = true;
      }
      // S_FALSE when the file ended without a single picture since the seek.
      if (!haveLast) return com::S_FALSE;
      return picture(*last, lastT0, lastT1, want, out);
    }
    // A negative time reads the next picture in order, without seeking.
    const int r = nextPicture(decoded.get());
    if (r == AVERROR_EOF) return com::S_FALSE;
    if (r < 0) return libavFailed("avcodec_receive_frame", r);
    LONGLONG t0 = 0;
    LONGLONG t1 = 0;
    intervalOf(*decoded, t0, t1);
    position = t1;
    lastT0 = t0;
    lastT1 = t1;
    haveLast = true;
    return picture(*decoded, t0, t1, want, out);
  }

  HRESULT soundFrame(double time, IMFFrame** out) {
    std::int64_t k = nextAudioFrame;
    // Frame k runs from k*kAudioFrameTime for one kAudioFrameTime; a time picks the frame that
    // holds it, a negative time the frame after the last one handed out.
    if (time >= 0.0) k = std::llround(time * 1e7) / kAudioFrameTime;
    const LONGLONG t0 = k * kAudioFrameTime;
    const LONGLONG t1 = t0 + kAudioFrameTime;
    // Frames run to the stated duration; past the decoded sound they are silent.
    if (static_cast<double>(t0) >= duration * 1e7) return com::S_FALSE;
    const std::int64_t s0 = sampleAt(t0);
    const std::int64_t s1 = sampleAt(t1);
    // Reads on when the first sample is at or past the last one handed out and less than a second
    // of samples beyond it; otherwise seeks to the frame's start.
    const bool readOn = s0 >= soundPosition && s0 - soundPosition < props.audProps.nSamplesPerSec;
    if (!readOn) seek(static_cast<double>(t0) / 1e7);
    soundUpTo(s1);
    com::ComPtr<KitFrame> frame(new KitFrame);
    frame->time = {t0, t1};
    sound.take(s0, s1, frame->audio);
    nextAudioFrame = k + 1;
    // Both move on so the next untimed or nearby request continues without a seek.
    soundPosition = s1;
    return hand(frame.detach(), out);
  }
};

// ---- the reader -----------------------------------------------------------------

FileReader::FileReader() = default;

FileReader::~FileReader() = default;

HRESULT FileReader::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return com::E_POINTER;
  // Answers the same reader for IUnknown, IMFReader and IMFSource, adding a reference for the
  // caller.
  if (iid == com::IID_IUnknown || iid == IID_IMFReader || iid == IID_IMFSource) {
    AddRef();
    *out = static_cast<IMFReader*>(this);
    return com::S_OK;
  }
  *out = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG FileReader::Release() {
  const com::ULONG left = refs_.release();
  // The last release deletes the reader, and with it any open source.
  if (left == 0) delete this;
  return left;
}

HRESULT FileReader::ReaderOpen(const wchar_t* path, const wchar_t*) {
  if (path == nullptr) return com::E_POINTER;
  // Every public call takes lock_, so one thread at a time uses the source.
  std::lock_guard guard(lock_);
  // Any earlier file is closed first, so a failed open leaves the reader without a source.
  source_.reset();
  const std::string utf8 = com::toUtf8(path);
  auto s = std::make_unique<e_source>();
  if (int r = ffmpeg::openLocalInput(utf8, s->format); r != 0) {
    com::setErrorInfo("avformat_open_input(" + utf8 + ")", r);
    // A missing file gives kFileNotFound; other open errors give E_FAIL.
    return r == AVERROR(ENOENT) ? kFileNotFound : com::E_FAIL;
  }
  AVFormatContext* f = s->format.get();
  if (int r = avformat_find_stream_info(f, nullptr); r < 0) {
    return libavFailed("avformat_find_stream_info(" + utf8 + ")", r);
  }
  s->video = findVideoStream(*f);
  s->audio = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // A negative error code from av_find_best_stream becomes -1.
  if (s->audio < 0) s->audio = -1;
  if (s->video < 0 && s->audio < 0) {
    com::setErrorInfo("No video or audio stream in " + utf8);
    return com::E_FAIL;
  }
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const int index = static_cast<int>(i);
    // All other streams are set to discard, so the demuxer skips their packets.
    if (index != s->video && index != s->audio) f->streams[i]->discard = AVDISCARD_ALL;
  }
  if (s->video >= 0) {
    if (int r = openDecoder(*s->stream(s->video), true, s->videoCodec); r < 0) {
      return libavFailed("avcodec_open2(video)", r);
    }
  }
  // A sound track that cannot be decoded leaves a silent movie.
  if (s->audio >= 0 && openDecoder(*s->stream(s->audio), false, s->audioCodec) < 0) {
    // With no picture stream there is nothing left to read, so the open fails.
    if (s->video < 0) return libavFailed("avcodec_open2(audio)", AVERROR_DECODER_NOT_FOUND);
    s->audio = -1;
  }
  s->packet.reset(av_packet_alloc());
  s->decoded.reset(av_frame_alloc());
  s->audioFrame.reset(av_frame_alloc());
  s->last.reset(av_frame_alloc());
  if (!s->packet || !s->decoded || !s->audioFrame || !s->last) {
    return libavFailed("av_frame_alloc", AVERROR(ENOMEM));
  }

  M_AV_PROPS& p = s->props;
  if (s->video >= 0) {
    const AVStream* vs = s->stream(s->video);
    p.vidProps.fccType = reportedFourCC(static_cast<AVPixelFormat>(vs->codecpar->format));
    p.vidProps.nWidth = vs->codecpar->width;
    p.vidProps.nHeight = vs->codecpar->height;
    p.vidProps.dblRate = s->rate = streamRate(*vs);
    s->videoStart = vs->start_time != AV_NOPTS_VALUE ? vs->start_time : 0;
    // One frame in the stream's time base, at least 1. Example: 25 fps in a 1/90000 time base
    // gives 3600.
    s->frameTicks = std::max<std::int64_t>(
        av_rescale_q(1, av_inv_q(av_d2q(s->rate, 1000000)), vs->time_base), 1);
  }
  if (s->audio >= 0) {
    const AVStream* as = s->stream(s->audio);
    p.audProps.nChannels = as->codecpar->ch_layout.nb_channels;
    p.audProps.nSamplesPerSec = as->codecpar->sample_rate;
    p.audProps.nBitsPerSample = 16;
    // A sound stream without channels or sample rate is dropped together with its decoder and
    // properties.
    if (p.audProps.nChannels <= 0 || p.audProps.nSamplesPerSec <= 0) {
      p.audProps = M_AUD_PROPS{};
      s->audio = -1;
      s->audioCodec.reset();
    }
  }
  if (s->audio >= 0) {
    // Time 0 is the first picture of a movie, the first sample of a sound file.
    const AVRational samples = {1, p.audProps.nSamplesPerSec};
    if (s->video >= 0) {
      // Example: video starting at 90000 in a 1/90000 time base with 48000 Hz sound gives
      // originSample 48000, so the sound at that moment is sample 0.
      s->originSample = av_rescale_q(s->videoStart, s->stream(s->video)->time_base, samples);
    } else {
      const AVStream* as = s->stream(s->audio);
      const std::int64_t start = as->start_time != AV_NOPTS_VALUE ? as->start_time : 0;
      s->originSample = av_rescale_q(start, as->time_base, samples);
    }
  }
  s->sound.reset(p.audProps.nChannels);
  // Without a sound decoder the sound counts as ended from the start, so the reading loops never
  // wait for it.
  s->audioEnded = !s->audioCodec;
  // The container's duration comes first, then the main stream's own; with neither the duration
  // stays 0.
  if (f->duration != AV_NOPTS_VALUE && f->duration > 0) {
    s->duration = static_cast<double>(f->duration) / AV_TIME_BASE;
  } else {
    const AVStream* main = s->stream(s->video >= 0 ? s->video : s->audio);
    if (main->duration != AV_NOPTS_VALUE && main->duration > 0) {
      s->duration = static_cast<double>(main->duration) * av_q2d(main->time_base);
    }
  }
  // The source is installed only after every step succeeded.
  source_ = std::move(s);
  return com::S_OK;
}

HRESULT FileReader::ReaderDurationGet(double* seconds) {
  if (seconds == nullptr) return com::E_POINTER;
  std::lock_guard guard(lock_);
  // E_UNEXPECTED before a successful open or after close.
  if (!source_) return com::E_UNEXPECTED;
  *seconds = source_->duration;
  return com::S_OK;
}

HRESULT FileReader::ReaderClose() {
  std::lock_guard guard(lock_);
  source_.reset();
  return com::S_OK;
}

HRESULT FileReader::SourceAVPropsGet(M_AV_PROPS* props) {
  if (props == nullptr) return com::E_POINTER;
  std::lock_guard guard(lock_);
  if (!source_) return com::E_UNEXPECTED;
  *props = source_->props;
  return com::S_OK;
}

HRESULT FileReader::SourceFrameConvertedGetByTime(const M_AV_PROPS* props, double time, int,
                                                  IMFFrame** frame, const wchar_t*) {
  if (frame == nullptr) return com::E_POINTER;
  *frame = nullptr;
  std::lock_guard guard(lock_);
  if (!source_) return com::E_UNEXPECTED;
  if (!std::isfinite(time)) return com::E_INVALIDARG;
  // Without props the frame keeps the file's own format and size.
  const M_AV_PROPS want = props != nullptr ? *props : source_->props;
  // Sound files get fixed-length sound frames, others a picture with its sound.
  if (source_->soundOnly()) return source_->soundFrame(time, frame);
  return source_->videoFrame(time, want, frame);
}

HRESULT FileReader::SourceFrameConvertedGet(M_AV_PROPS* props, int maxWait, IMFFrame** frame,
                                            const wchar_t* hints) {
  // A time of -1 asks for the next frame in order.
  const HRESULT hr = SourceFrameConvertedGetByTime(props, -1.0, maxWait, frame, hints);
  // On success the caller's props are filled from the frame through MFAVPropsGet.
  if (hr == com::S_OK && props != nullptr && *frame != nullptr) (*frame)->MFAVPropsGet(props);
  return hr;
}

int FileReader::seekCount() const {
  std::lock_guard guard(lock_);
  return source_ ? source_->seeks : 0;
}

HRESULT createReader(const IID& iid, void** out) {
  if (out == nullptr) return com::E_POINTER;
  com::ComPtr<FileReader> reader(new FileReader);
  // For an unknown iid, out is set to null and E_NOINTERFACE is returned.
  return reader->QueryInterface(iid, out);
}

}  // namespace corvane::platform::mformats
