// The frame rate of a video stream and the fallbacks when a file leaves it
// out; timestamps to seconds.

#include "media/mm/ffmpeg/video_stream.h"

#include <gtest/gtest.h>

namespace {

namespace ff = nkx::mm::ffmpeg;

// The fixture owns a format context with one video stream; that stream belongs to the context and
// is freed with it.
class StreamFixture {
 public:
  StreamFixture() : context_(avformat_alloc_context()) {
    stream_ = avformat_new_stream(context_, nullptr);
    stream_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  }
  ~StreamFixture() { avformat_free_context(context_); }
  StreamFixture(const StreamFixture&) = delete;
  StreamFixture& operator=(const StreamFixture&) = delete;
  AVStream* stream() const { return stream_; }

 private:
  AVFormatContext* context_;
  AVStream* stream_ = nullptr;
};

// The real frame rate wins whenever its numerator and denominator are both nonzero. Otherwise the
// average rate is used under the same rule, then the inverse of the time base, and 0 when all
// three are zero.
TEST(VideoStream, FpsFallbacks) {
  struct Case {
    const char* name;
    AVRational real;
    AVRational average;
    AVRational timeBase;
    double fps;
  };
  const Case cases[] = {
      {"real frame rate", {25, 1}, {30, 1}, {1, 1000}, 25.0},
      {"NTSC", {30000, 1001}, {0, 0}, {1, 30000}, 30000.0 / 1001.0},
      {"no real rate: average", {0, 0}, {25, 1}, {1, 1000}, 25.0},
      {"real rate without denominator: average", {10, 0}, {24, 1}, {1, 1000}, 24.0},
      {"neither: the time base", {0, 0}, {0, 0}, {1, 30}, 30.0},
      {"zero rates over 1: the time base", {0, 1}, {0, 1}, {1, 50}, 50.0},
      {"nothing at all", {0, 0}, {0, 0}, {0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFixture f;
    f.stream()->r_frame_rate = c.real;
    f.stream()->avg_frame_rate = c.average;
    f.stream()->time_base = c.timeBase;
    ff::VideoStream video(0, f.stream());
    EXPECT_DOUBLE_EQ(video.getFps(), c.fps);
  }
}

TEST(VideoStream, TimestampsToSeconds) {
  StreamFixture f;
  // With a 1/12800 time base, 6400 ticks is 6400 / 12800 = 0.5 s.
  f.stream()->time_base = AVRational{1, 12800};
  ff::VideoStream video(0, f.stream());
  EXPECT_DOUBLE_EQ(video.toSeconds(6400), 0.5);
  EXPECT_DOUBLE_EQ(video.toSeconds(0), 0.0);
  // VideoStream reads the stream's time base at each call, and a zero denominator yields 0 instead
  // of a division by zero.
  f.stream()->time_base = AVRational{1, 0};
  EXPECT_DOUBLE_EQ(video.toSeconds(6400), 0.0);
  // The base decode leaves video packets alone.
  EXPECT_TRUE(video.decode(nullptr));
}

}  // namespace
