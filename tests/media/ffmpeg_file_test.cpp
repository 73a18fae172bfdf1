// Opening movies made by ffmpeg: stream lists, codec tags, duration, seek
// and packet reads.

#include "media/mm/ffmpeg/file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/nkx/fs.h"
#include "media/mm/ffmpeg/audio_stream.h"
#include "media/mm/ffmpeg/video_stream.h"
#include "support/movie_fixtures.h"

namespace {

namespace ff = nkx::mm::ffmpeg;
namespace fs = std::filesystem;

// A 64x32 test pattern at 10 frames per second and a 440 Hz sine at 48 kHz; each movie below
// limits them to 0.5 s.
const std::vector<std::string> kPicture = {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10"};
const std::vector<std::string> kSound = {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000"};

// Concatenates the argument lists in the order given.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The -map order decides the stream indices: video is stream 0 and audio stream 1 here, the
// reverse in audioThenVideo.
fs::path videoThenAudio() {
  return corvane::test::makeMovie(
      "file-video-audio.mov", join({kPicture, kSound, {"-t", "0.5", "-map", "0:v", "-map", "1:a",
                                                       "-c:v", "hap", "-c:a", "pcm_s16le"}}));
}

fs::path audioThenVideo() {
  return corvane::test::makeMovie(
      "file-audio-video.mov", join({kPicture, kSound, {"-t", "0.5", "-map", "1:a", "-map", "0:v",
                                                       "-c:v", "hap", "-c:a", "pcm_s16le"}}));
}

// Video, a timecode track, then the sound track.
fs::path timecodeBeforeAudio() {
  // The -timecode option adds a data track; a second pass copies the streams with maps in the
  // order video, data, audio, so the timecode track sits at index 1. An empty path from the first
  // pass is passed on, so the test's empty check reports movieError.
  const auto withTimecode = corvane::test::makeMovie(
      "file-timecode-src.mov",
      join({kPicture, kSound, {"-t", "0.5", "-map", "0:v", "-map", "1:a", "-c:v", "hap", "-c:a",
                               "pcm_s16le", "-timecode", "01:00:00:00"}}));
  if (withTimecode.empty()) return {};
  return corvane::test::makeMovie("file-timecode.mov",
                                  {"-i", withTimecode.string(), "-map", "0:v", "-map", "0:d",
                                   "-map", "0:a", "-c", "copy"});
}

TEST(FfmpegFile, StreamOrders) {
  struct Case {
    const char* name;
    fs::path (*movie)();
    std::vector<AVMediaType> types;
    int video;
    int audio;
    AVMediaType audioType;
    const char* audioTag;
  };
  // sowt and Hap1 are the codec tags QuickTime files carry for little-endian 16-bit PCM and hap
  // video.
  const Case cases[] = {
      {"video then audio", videoThenAudio, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, 0, 1,
       AVMEDIA_TYPE_AUDIO, "sowt"},
      {"audio then video", audioThenVideo, {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}, 1, 0,
       AVMEDIA_TYPE_AUDIO, "sowt"},
      // Every stream that is not video is an AudioStream: the data track,
      // listed first, is the one the handler gets.
      {"timecode before audio", timecodeBeforeAudio,
       {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_AUDIO}, 0, 1, AVMEDIA_TYPE_DATA,
       "tmcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its movie through its own function, so a failed build stops only that case
    // and shows movieError.
    const fs::path path = c.movie();
    ASSERT_FALSE(path.empty()) << corvane::test::movieError();
    ff::File file;
    ASSERT_TRUE(file.open(path, true));
    ASSERT_EQ(file.streams().size(), c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(file.streams()[i]->index(), int(i));
      EXPECT_EQ(file.streams()[i]->codecpar()->codec_type, c.types[i]);
    }
    ASSERT_NE(file.getVideoStream(), nullptr);
    ASSERT_NE(file.getAudioStream(), nullptr);
    EXPECT_EQ(file.getVideoStream()->index(), c.video);
    EXPECT_STREQ(file.getVideoStream()->tag(), "Hap1");
    EXPECT_EQ(file.getAudioStream()->index(), c.audio);
    EXPECT_EQ(file.getAudioStream()->codecpar()->codec_type, c.audioType);
    EXPECT_STREQ(file.getAudioStream()->tag(), c.audioTag);
    EXPECT_NEAR(file.getDuration(), 0.5, 0.05);
    // The path is kept as a wide string, so it is compared with the converted path.
    EXPECT_EQ(file.path(), nkx::fs::toWide(path));
  }
}

TEST(FfmpegFile, MissingAndUnreadableFiles) {
  const fs::path folder = corvane::test::movieCacheFolder();
  fs::create_directories(folder);
  // A file of plain text gives a name that exists but holds no movie.
  const fs::path junk = folder / "file-junk.mov";
  {
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a movie at all, only text", f);
    std::fclose(f);
  }
  // After each failed open the file reports closed, no streams, zero duration, null streams and a
  // refused seek; closing twice must also be harmless.
  ff::File file;
  EXPECT_FALSE(file.open(folder / "no-such-movie.mov", true));
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(file.open(junk, true));
  EXPECT_FALSE(file.isOpen());
  EXPECT_TRUE(file.streams().empty());
  EXPECT_EQ(file.getDuration(), 0.0);
  EXPECT_EQ(file.getVideoStream(), nullptr);
  EXPECT_EQ(file.getAudioStream(), nullptr);
  EXPECT_FALSE(file.seek(nullptr, 0.0));
  file.close();
  file.close();
}

// Opening a second movie in the same File replaces the first: its path, stream list and indices
// all come from the second.
TEST(FfmpegFile, SecondOpenReplacesTheFirst) {
  const fs::path first = audioThenVideo();
  const fs::path second = videoThenAudio();
  ASSERT_FALSE(first.empty() || second.empty()) << corvane::test::movieError();
  ff::File file;
  ASSERT_TRUE(file.open(first, false));
  EXPECT_EQ(file.getVideoStream()->index(), 1);
  ASSERT_TRUE(file.open(second, false));
  EXPECT_EQ(file.path(), nkx::fs::toWide(second));
  EXPECT_EQ(file.streams().size(), 2u);
  EXPECT_EQ(file.getVideoStream()->index(), 0);
  // Without open codecs no decoder is opened.
  EXPECT_FALSE(file.getAudioStream()->isOpen());
}

// Five video packets of 0.1 s each fill the 0.5 s; after the last, readPacket returns AVERROR_EOF.
TEST(FfmpegFile, SeekThenReadPackets) {
  const fs::path path = videoThenAudio();
  ASSERT_FALSE(path.empty()) << corvane::test::movieError();
  ff::File file;
  ASSERT_TRUE(file.open(path, false));
  ff::VideoStream* video = file.getVideoStream();
  ASSERT_NE(video, nullptr);
  EXPECT_DOUBLE_EQ(video->getFps(), 10.0);
  ff::PacketPtr packet(av_packet_alloc());

  // All video packets, in order, each 0.1 s long.
  std::vector<double> starts;
  for (int guard = 0; guard < 1000 && file.readPacket(packet.get()) == 0; ++guard) {
    if (packet->stream_index == video->index()) {
      starts.push_back(video->toSeconds(packet->pts));
      EXPECT_NEAR(video->toSeconds(packet->duration), 0.1, 1e-9);
    }
    av_packet_unref(packet.get());
  }
  ASSERT_EQ(starts.size(), 5u);
  EXPECT_EQ(file.readPacket(packet.get()), AVERROR_EOF);

  struct Case {
    double seconds;
    double expected;  // the key frame at or before
  };
  // Seeks go forward and back in an order not sorted by time; 0.25 lands on 0.2, the key frame at
  // or before it.
  for (const Case& c : {Case{0.25, 0.2}, Case{0.0, 0.0}, Case{0.4, 0.4}, Case{0.1, 0.1}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_TRUE(file.seek(video, c.seconds));
    double first = -1;
    // Audio packets are skipped until the first video packet; if none arrives, first stays -1 and
    // the check fails.
    for (int guard = 0; guard < 100 && file.readPacket(packet.get()) == 0; ++guard) {
      const bool mine = packet->stream_index == video->index();
      if (mine) first = video->toSeconds(packet->pts);
      av_packet_unref(packet.get());
      if (mine) break;
    }
    EXPECT_NEAR(first, c.expected, 1e-9);
  }
  // A container seek without a stream, in microseconds.
  EXPECT_TRUE(file.seek(nullptr, 0.0));
  ASSERT_EQ(file.readPacket(packet.get()), 0);
  av_packet_unref(packet.get());
}

}  // namespace
