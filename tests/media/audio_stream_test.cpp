// Audio decoding to interleaved floats: against ffmpeg's own float output of
// real movies, and on streams set up here with the layouts and sizes that
// matter.

#include "media/mm/ffmpeg/audio_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "media/mm/ffmpeg/file.h"
#include "support/movie_fixtures.h"

namespace {

namespace ff = nkx::mm::ffmpeg;
namespace fs = std::filesystem;

// Collects the process log while a test runs.
class LogCapture {
 public:
  // Each line the log delivers is copied into lines_ under lock_, and has() takes the same lock,
  // so a line arriving while the test checks the list cannot race with it; the destructor closes
  // the log so the callback capturing this is not called once the capture is gone.
  LogCapture() {
    nkx::log::open({}, [this](const char* line) {
      std::lock_guard<std::mutex> g(lock_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { nkx::log::close(); }
  // True as soon as any captured line contains text as a substring, so a check can match part of a
  // longer log line.
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// For three PCM codecs a 0.5 s stereo 440 Hz sine at 48 kHz is muxed beside a hap video track,
// ffmpeg converts the same audio track to raw f32le, and the decoded floats must match those bytes
// exactly.
TEST(AudioStream, SineMatchesFfmpegFloats) {
  for (const char* codec : {"pcm_s16le", "pcm_f32le", "pcm_s24le"}) {
    SCOPED_TRACE(codec);
    const fs::path movie = corvane::test::makeMovie(
        std::string("audio-sine-") + codec + ".mov",
        {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10", "-f", "lavfi", "-i",
         "sine=f=440:sample_rate=48000", "-t", "0.5", "-map", "0:v", "-map", "1:a", "-ac", "2",
         "-c:v", "hap", "-c:a", codec});
    ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
    const fs::path raw = corvane::test::makeMovie(
        std::string("audio-sine-") + codec + ".f32",
        {"-i", movie.string(), "-map", "0:a", "-c:a", "pcm_f32le", "-f", "f32le"});
    ASSERT_FALSE(raw.empty()) << corvane::test::movieError();
    const auto expected = corvane::test::readBytes(raw);
    // 48000 / 2 = 24000 sample frames of 0.5 s, times 2 channels, times 4 bytes per float, gives
    // 192000 bytes.
    ASSERT_EQ(expected.size(), 48000u / 2 * 2 * sizeof(float));

    ff::File file;
    ASSERT_TRUE(file.open(movie, true));
    ff::AudioStream* audio = file.getAudioStream();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->isOpen());
    EXPECT_EQ(audio->channelCount(), 2);
    EXPECT_EQ(audio->sampleRate(), 48000);
    // Capacity is two seconds of sample frames (2 × 48000 = 96000), and the interleaved buffer
    // holds one float per channel for each, 192000 floats.
    EXPECT_EQ(audio->capacity(), 96000);
    EXPECT_EQ(audio->interleaved().size(), 2u * 96000u);

    std::vector<float> got;
    ff::PacketPtr packet(av_packet_alloc());
    // The guard caps the loop at 10000 reads so it ends even if reading never stops; each packet
    // is unreferenced after use so the same packet can be read into again.
    for (int guard = 0; guard < 10000 && file.readPacket(packet.get()) == 0; ++guard) {
      if (packet->stream_index == audio->index()) {
        EXPECT_TRUE(audio->decode(packet.get()));
        // Values are interleaved, so the value count is the sample count times the two channels.
        EXPECT_EQ(audio->lastValueCount(), 2 * audio->lastSampleCount());
        got.insert(got.end(), audio->data(), audio->data() + audio->lastValueCount());
      }
      av_packet_unref(packet.get());
    }
    // Whatever the decoder still holds.
    if (audio->decode(nullptr)) {
      got.insert(got.end(), audio->data(), audio->data() + audio->lastValueCount());
    }
    ASSERT_EQ(got.size() * sizeof(float), expected.size());
    // memcmp compares bits, so the decoded floats must equal ffmpeg's own conversion with no
    // tolerance.
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size()), 0);
  }
}

// An audio stream of our own making: a format context with one PCM stream.
class PcmStream {
 public:
  // The stream carries S16 PCM parameters; with unsetLayout it gets only a channel count and an
  // unspecified order, which is the case where AudioStream must choose a native layout itself.
  PcmStream(int rate, int channels, bool unsetLayout) : context_(avformat_alloc_context()) {
    stream_ = avformat_new_stream(context_, nullptr);
    AVCodecParameters* p = stream_->codecpar;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_S16LE;
    p->format = AV_SAMPLE_FMT_S16;
    p->sample_rate = rate;
    // The layout the new stream came with is released before one is set, so setting it does not
    // leak or merge with the old one.
    av_channel_layout_uninit(&p->ch_layout);
    if (unsetLayout) {
      p->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      p->ch_layout.nb_channels = channels;
    } else {
      av_channel_layout_default(&p->ch_layout, channels);
    }
    // A time base of 1/rate makes one tick one sample frame.
    stream_->time_base = AVRational{1, rate};
  }
  // Freeing the context also frees the stream, so stream() is valid only while this object lives;
  // copying is deleted so the context is never freed twice.
  ~PcmStream() { avformat_free_context(context_); }
  PcmStream(const PcmStream&) = delete;
  PcmStream& operator=(const PcmStream&) = delete;
  AVStream* stream() const { return stream_; }

 private:
  AVFormatContext* context_;
  AVStream* stream_ = nullptr;
};

// A packet of interleaved 16-bit samples: sample k of channel c is
// (k * 7 + c * 1000) modulo 30000, minus 15000.
ff::PacketPtr pcmPacket(int samples, int channels) {
  ff::PacketPtr packet(av_packet_alloc());
  // Two bytes per 16-bit sample: 1000 stereo samples need 4000 bytes.
  av_new_packet(packet.get(), samples * channels * 2);
  auto* out = reinterpret_cast<std::int16_t*>(packet->data);
  for (int k = 0; k < samples; ++k) {
    for (int c = 0; c < channels; ++c) {
      // Values stay within -15000..14999, inside int16; for example k = 3, c = 1 gives 21 + 1000 -
      // 15000 = -13979.
      out[k * channels + c] = static_cast<std::int16_t>((k * 7 + c * 1000) % 30000 - 15000);
    }
  }
  return packet;
}

// Dividing by 32768 is the S16-to-float scale; k = 0, c = 0 gives -15000 / 32768, about -0.4578,
// and decoded samples must equal it exactly.
float expectedSample(int k, int c) { return float((k * 7 + c * 1000) % 30000 - 15000) / 32768.0f; }

TEST(AudioStream, LayoutsAndCapacity) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    bool unset;
    std::uint64_t mask;
    bool warned;
  };
  // Unset layouts must come out native with the low channel bits: 3 is front left plus front
  // right, 0x3F the first six bits; the warning prints the mask in decimal, so the six-channel
  // case looks for "63".
  const Case cases[] = {
      {"48 kHz stereo", 48000, 2, false, AV_CH_LAYOUT_STEREO, false},
      {"unset stereo layout is the first two channels", 48000, 2, true, 3, true},
      {"unset six-channel layout", 44100, 6, true, 0x3F, true},
      {"8 kHz mono", 8000, 1, false, AV_CH_LAYOUT_MONO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    PcmStream pcm(c.rate, c.channels, c.unset);
    ff::AudioStream audio(0, pcm.stream());
    ASSERT_TRUE(audio.open());
    EXPECT_EQ(audio.channelLayout().order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(audio.channelLayout().u.mask, c.mask);
    // Comparing with c.warned also requires that a set layout logs no warning.
    EXPECT_EQ(log.has("[WARNING] Updated chLayout=" + std::to_string(c.mask)), c.warned);
    // The stream's own parameters stay as they were.
    EXPECT_EQ(pcm.stream()->codecpar->ch_layout.order,
              c.unset ? AV_CHANNEL_ORDER_UNSPEC : AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(audio.channelCount(), c.channels);
    // Capacity is two seconds of sample frames whatever the layout: 8 kHz mono gives 16000 sample
    // frames and 16000 floats, six channels at 44.1 kHz give 88200 and 529200.
    EXPECT_EQ(audio.capacity(), 2 * c.rate);
    EXPECT_EQ(audio.interleaved().size(), std::size_t(2) * c.rate * c.channels);

    const int samples = 1000;
    auto packet = pcmPacket(samples, c.channels);
    ASSERT_TRUE(audio.decode(packet.get()));
    ASSERT_EQ(audio.lastSampleCount(), samples);
    ASSERT_EQ(audio.lastValueCount(), samples * c.channels);
    // A step of 97 spot-checks eleven positions spread over the 1000 samples, on every channel.
    for (int k = 0; k < samples; k += 97) {
      for (int ch = 0; ch < c.channels; ++ch) {
        EXPECT_EQ(audio.data()[k * c.channels + ch], expectedSample(k, ch));
      }
    }
  }
}

// Parameters that name another sample format than the decoder gives: the
// resampler is set up again for the frames' own format.
TEST(AudioStream, FrameFormatOtherThanTheParameters) {
  // The parameters claim float samples while the S16 PCM decoder yields 16-bit frames; the output
  // still matches the 16-bit scale exactly, so conversion followed the frames' format.
  LogCapture log;
  PcmStream pcm(48000, 2, false);
  pcm.stream()->codecpar->format = AV_SAMPLE_FMT_FLT;
  ff::AudioStream audio(0, pcm.stream());
  ASSERT_TRUE(audio.open());
  auto packet = pcmPacket(500, 2);
  ASSERT_TRUE(audio.decode(packet.get()));
  ASSERT_EQ(audio.lastSampleCount(), 500);
  for (int k = 0; k < 500; k += 37) {
    EXPECT_EQ(audio.data()[k * 2], expectedSample(k, 0));
    EXPECT_EQ(audio.data()[k * 2 + 1], expectedSample(k, 1));
  }
}

// A packet of more than two seconds is cut to what the buffers hold.
TEST(AudioStream, OversizedFrameIsCutToCapacity) {
  // At 8 kHz the capacity is 16000 sample frames, so a 24000-sample packet (3 s) is cut to its
  // first 16000.
  LogCapture log;
  PcmStream pcm(8000, 2, false);
  ff::AudioStream audio(0, pcm.stream());
  ASSERT_TRUE(audio.open());
  ASSERT_EQ(audio.capacity(), 16000);
  auto packet = pcmPacket(24000, 2);
  ASSERT_TRUE(audio.decode(packet.get()));
  EXPECT_EQ(audio.lastSampleCount(), 16000);
  EXPECT_EQ(audio.lastValueCount(), 32000);
  // The last kept sample, index 15999 on channel 1, sits at value 31999, the end of the buffer,
  // and must still hold the right data.
  EXPECT_EQ(audio.data()[15999 * 2 + 1], expectedSample(15999, 1));
  EXPECT_TRUE(log.has("cut to 16000"));
}

// Decoding is refused before open and after close; between them, the first drain succeeds with
// zero samples and the second reports the end and logs the EOF marker.
TEST(AudioStream, EndOfStreamAndClosedDecoder) {
  LogCapture log;
  PcmStream pcm(48000, 2, false);
  ff::AudioStream audio(0, pcm.stream());
  auto packet = pcmPacket(100, 2);
  EXPECT_FALSE(audio.decode(packet.get()));  // not open

  ASSERT_TRUE(audio.open());
  ASSERT_TRUE(audio.decode(packet.get()));
  EXPECT_EQ(audio.lastSampleCount(), 100);
  // Draining gives nothing more; a second drain is the end of the stream.
  EXPECT_TRUE(audio.decode(nullptr));
  EXPECT_EQ(audio.lastSampleCount(), 0);
  EXPECT_FALSE(audio.decode(nullptr));
  EXPECT_TRUE(log.has("--------------- EOF ---------------"));

  audio.close();
  EXPECT_FALSE(audio.isOpen());
  // After close the decoder is gone, so a packet cannot be decoded until open is called again.
  EXPECT_FALSE(audio.decode(packet.get()));
  // Opened again, it decodes from the start.
  ASSERT_TRUE(audio.open());
  ASSERT_TRUE(audio.decode(packet.get()));
  EXPECT_EQ(audio.lastSampleCount(), 100);
}

// A stream whose channel count and rate change mid-way (two MPEG audio
// files of 48 kHz stereo and 24 kHz mono, one after the other): the frames
// after the change are resampled to the stream's shape and keep playing.
TEST(AudioStream, ChannelsAndRateChangeMidStream) {
  LogCapture log;
  // Two MPEG audio files, 48 kHz stereo then 24 kHz mono, are joined byte for byte into one file
  // whose audio shape changes halfway.
  const fs::path first = corvane::test::makeMovie(
      "audio-change-a.mp2", {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000", "-t", "0.5", "-ac", "2",
                             "-c:a", "mp2"});
  ASSERT_FALSE(first.empty()) << corvane::test::movieError();
  const fs::path second = corvane::test::makeMovie(
      "audio-change-b.mp2", {"-f", "lavfi", "-i", "sine=f=880:sample_rate=24000", "-t", "0.5", "-ac", "1",
                             "-c:a", "mp2"});
  ASSERT_FALSE(second.empty()) << corvane::test::movieError();
  const fs::path joined = first.parent_path() / "audio-change-joined.mp2";
  {
    std::vector<std::uint8_t> bytes = corvane::test::readBytes(first);
    const std::vector<std::uint8_t> more = corvane::test::readBytes(second);
    bytes.insert(bytes.end(), more.begin(), more.end());
    // The bytes are written to a .part name and renamed, so a partly written file never carries
    // the joined name.
    const fs::path part = joined.string() + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    fs::rename(part, joined);
  }

  ff::File file;
  ASSERT_TRUE(file.open(joined, true));
  ff::AudioStream* audio = file.getAudioStream();
  ASSERT_NE(audio, nullptr);
  ASSERT_TRUE(audio->isOpen());
  // The rate and channel count read after opening are the shape every later frame is resampled to.
  const int rate = audio->sampleRate();
  const int n = audio->channelCount();
  ASSERT_GT(rate, 0);
  std::vector<float> got;
  ff::PacketPtr packet(av_packet_alloc());
  for (int guard = 0; guard < 10000 && file.readPacket(packet.get()) == 0; ++guard) {
    // Packets that fail to decode are skipped, not counted, so a frame lost at the join does not
    // stop the test.
    if (packet->stream_index == audio->index() && audio->decode(packet.get())) {
      EXPECT_EQ(audio->lastValueCount(), n * audio->lastSampleCount());
      got.insert(got.end(), audio->data(), audio->data() + audio->lastValueCount());
    }
    av_packet_unref(packet.get());
  }
  if (audio->decode(nullptr)) got.insert(got.end(), audio->data(), audio->data() + audio->lastValueCount());

  // One second of sound at the stream's own rate, not the half before the change.
  const std::size_t samples = got.size() / static_cast<std::size_t>(n);
  // Two halves of 0.5 s resampled to the stream's rate give about one second; at 48000 Hz the
  // count must lie between 43200 and 57600.
  EXPECT_GT(samples, static_cast<std::size_t>(rate) * 9 / 10);
  EXPECT_LT(samples, static_cast<std::size_t>(rate) * 12 / 10);
  EXPECT_TRUE(log.has("Stream changed"));
  // Both halves sound on every channel.
  for (const auto& [from, to] : {std::pair{0.05, 0.4}, std::pair{0.6, 0.95}}) {
    for (int c = 0; c < n; ++c) {
      double energy = 0.0;
      const auto a = static_cast<std::size_t>(from * samples);
      const auto b = static_cast<std::size_t>(to * samples);
      for (std::size_t k = a; k < b; ++k) energy += double(got[k * n + c]) * got[k * n + c];
      EXPECT_GT(std::sqrt(energy / double(b - a)), 0.02) << "channel " << c << " from " << from;
    }
  }
}

// A stream without parameters, or without a decoder, cannot be opened.
TEST(AudioStream, StreamsThatCannotOpen) {
  LogCapture log;
  // Without a stream, open fails and logs the error, and tag() gives an empty string.
  ff::AudioStream none(3, nullptr);
  EXPECT_FALSE(none.open());
  EXPECT_TRUE(log.has("[ERROR] nkx::mm::ffmpeg::AudioStream : Not open"));
  EXPECT_STREQ(none.tag(), "");

  PcmStream data(48000, 2, false);
  data.stream()->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  data.stream()->codecpar->codec_id = AV_CODEC_ID_NONE;
  // MKTAG packs the four characters into codec_tag, which tag() returns as the text "tmcd".
  data.stream()->codecpar->codec_tag = MKTAG('t', 'm', 'c', 'd');
  ff::AudioStream timecode(1, data.stream());
  EXPECT_STREQ(timecode.tag(), "tmcd");
  EXPECT_FALSE(timecode.open());
  // A codec id of NONE finds no decoder, so open fails and the log names stream index 1 and codec
  // id 0.
  EXPECT_TRUE(log.has("st=1 avcodec_find_decoder(0)"));
  auto packet = pcmPacket(10, 2);
  EXPECT_FALSE(timecode.decode(packet.get()));
}

}  // namespace
