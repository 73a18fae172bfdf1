// The general file handler's decode rules against a scripted kit reader:
// which time it asks for (reading on with -1, the back-off before a jump,
// never below 0), what counts as present, where the frames go, the sound
// conversion, and the failures (no duration, a full ring, a position with
// no frame).

#include "media/mh/medialooks/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/group.h"
#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "scripted_reader.h"

namespace {

using corvane::json;
using corvane::Media;
using corvane::test::ScriptedReader;
using GeneralMedia = corvane::mh::medialooks::Media;
using nkx::mm::Frame;
namespace mf = corvane::platform::mformats;
namespace jp = nkx::jpath;

// Builds a 16x8 HDYC picture source at 25 fps with 48 kHz stereo 16-bit sound. Frames are 0.04 s
// apart, so a 20 s duration gives 500 frames. Each frame's sound is 1920 samples (48000 × 0.04) ×
// 2 channels × 2 bytes.
ScriptedReader::Script videoScript(double duration = 20.0) {
  ScriptedReader::Script s;
  s.frames = ScriptedReader::evenFrames(0.04, static_cast<int>(duration / 0.04));
  s.duration = duration;
  s.props.vidProps = {mf::eMFCC_HDYC, 16, 8, 25.0, 32};
  s.props.audProps = {2, 48000, 16};
  s.sound.assign(1920 * 2 * 2, 0);
  return s;
}

// A sound-only source: 250 frames of 0.04 s, so 10 s of frames, with no picture properties, so the
// handler loads it without video.
ScriptedReader::Script soundScript() {
  ScriptedReader::Script s;
  s.frames = ScriptedReader::evenFrames(0.04, 250);
  s.props.audProps = {2, 48000, 16};
  s.sound.assign(1920 * 2 * 2, 0);
  return s;
}

// Members are built in declaration order, so the scripted reader is installed and root exists
// before the media is made and then loaded in the constructor body; teardown runs in reverse, the
// media first.
struct Rig {
  explicit Rig(const ScriptedReader::Script& script) : install(script) {
    EXPECT_TRUE(media.load(L"/show/scripted.mov", json::object()));
  }
  ScriptedReader::Install install;
  corvane::Group root{nullptr, "root"};
  GeneralMedia media{&root, "media"};

  // Clears the reader's record first, so the returned times are only the reads this one decode
  // made; a -1 in the list means reading on from the current position.
  std::vector<double> ask(double start, double length, double unwrapped, int& result) {
    install.reader()->clearAsked();
    Media::e_request request{start, length, unwrapped};
    result = media.decode(request);
    return install.reader()->asked();
  }
};

struct FrameAt {
  bool found = false;
  double t0 = 0, t1 = 0, loopT0 = 0;
  std::int32_t state = 0;
  bool holdsKitFrame = false;
};

// Copies the fields of the frame that withFrameAt finds covering t into a FrameAt; found stays
// false when there is none.
FrameAt frameAt(nkx::mm::FrameQueue& ring, double t) {
  FrameAt out;
  out.found = ring.withFrameAt(t, Frame::kTaken, [&out](const Frame& f) {
    out = {true, f.t0, f.t1, f.loopT0, f.state, f.sourceObject != nullptr};
  });
  return out;
}

// Counts captured log lines that contain text anywhere, so a test can check how many times a
// message was written.
std::size_t linesWith(const std::string& text) {
  const std::vector<std::string> lines = corvane::LogCapture::lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

// The cases run in order on one media, so each sees the frames and read position the ones before
// it left. A read is followed by reading on (-1) when the frame it returns ends at or before the
// requested time: asking 4.937 gives 4.92–4.96, which misses 4.97. By the last case the ring
// covers 0–0.16 s, so the first uncovered time, 0.16, is asked 33 ms early, at 0.127.
TEST(MedialooksDecode, RequestTable) {
  Rig rig(videoScript());
  struct Case {
    const char* name;
    Media::e_request request;
    int result;
    std::vector<double> asked;
    double frameAt;  // a time the frame made covers
    // The expected loopT0 - t0, which equals unwrapped minus start: 43.0 - 3.0 gives 40.
    double loopShift;
  };
  const Case cases[] = {
      {"the first request at 0 reads on", {0.0, 0.01, 0.0}, 1, {-1.0}, 0.0, 0.0},
      {"a covered window gives 2 without reading", {0.0, 0.03, 0.0}, 2, {}, 0.0, 0.0},
      {"5 ms after the last frame's end reads on", {0.045, 0.01, 0.045}, 1, {-1.0}, 0.045, 0.0},
      {"a jump asks 33 ms before the time", {4.97, 0.01, 4.97}, 1, {4.937, -1.0}, 4.97, 0.0},
      {"10 s after an end of 5 s asks 9.967 s", {10.0, 0.01, 10.0}, 1, {9.967, -1.0}, 10.0, 0.0},
      {"a jump back seeks as well", {0.09, 0.01, 0.09}, 1, {0.057, -1.0}, 0.09, 0.0},
      {"10 ms after the last end is a jump", {0.13, 0.01, 0.13}, 1, {0.097, -1.0}, 0.13, 0.0},
      {"a later loop turn shifts the loop interval", {3.0, 0.01, 43.0}, 1, {2.967, -1.0}, 3.0, 40.0},
      {"the covered part is passed over", {0.0, 0.2, 0.0}, 1, {0.127, -1.0}, 0.17, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = -1;
    const std::vector<double> asked = rig.ask(c.request.start, c.request.length, c.request.unwrapped, result);
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(asked.size(), c.asked.size());
    // Compared with a tolerance because back-offs such as 4.97 - 0.033 are computed in floating
    // point.
    for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_NEAR(asked[i], c.asked[i], 1e-9) << i;
    const FrameAt f = frameAt(rig.media.videoRing(), c.frameAt);
    ASSERT_TRUE(f.found);
    // A frame covers [t0, t1): its start is included and its end is not.
    EXPECT_LE(f.t0, c.frameAt);
    EXPECT_GT(f.t1, c.frameAt);
    EXPECT_NEAR(f.loopT0 - f.t0, c.loopShift, 1e-9);
  }
  // A frame waits in state 1 with its kit frame until the GL thread uploads it.
  const FrameAt waiting = frameAt(rig.media.videoRing(), 10.0);
  EXPECT_EQ(waiting.state, Frame::kTaken);
  EXPECT_TRUE(waiting.holdsKitFrame);
  // Its sound went into the audio ring.
  EXPECT_TRUE(frameAt(rig.media.audioRing(), 10.0).found);

  // 0.02 s after a jump to 10 s asks for 0, never below.
  int result = -1;
  // Closing and reloading empties the rings, so the request at 10 s is a jump with nothing before
  // it covered.
  rig.media.close();
  ASSERT_TRUE(rig.media.load(L"/show/scripted.mov", json::object()));
  rig.ask(10.0, 0.01, 10.0, result);
  // 0.02 - 0.033 would be -0.013, so 0 is asked. The frame read there spans 0–0.04 and already
  // covers 0.02, so no reading on follows.
  EXPECT_EQ(rig.ask(0.02, 0.01, 0.02, result), (std::vector<double>{0.0}));
  EXPECT_EQ(result, 1);
}

// Frames are placed 4 µs after multiples of 0.04 s; the first must still be found by a request at
// exactly 0.
TEST(MedialooksDecode, FramesStartingJustAfterZeroStartAtZero) {
  ScriptedReader::Script script = videoScript();
  script.frames = ScriptedReader::evenFrames(0.04, 100, 0.000004);
  Rig rig(script);
  int result = -1;
  rig.ask(0.0, 0.01, 0.0, result);
  EXPECT_EQ(result, 1);
  const FrameAt f = frameAt(rig.media.videoRing(), 0.0);
  ASSERT_TRUE(f.found);
  // Exact comparison: the first frame's start is stored as 0 itself, not as 0.000004.
  EXPECT_EQ(f.t0, 0.0);
}

// Both rings are allocated even without video: 200 video frames and 1000 audio frames.
TEST(MedialooksDecode, SoundFilesDecodeIntoTheAudioRing) {
  Rig rig(soundScript());
  EXPECT_EQ(jp::getInt64(rig.media.values(), "video.width", -1), 0);
  EXPECT_EQ(rig.media.videoRing().size(), 200u);
  EXPECT_EQ(rig.media.audioRing().size(), 1000u);
  int result = -1;
  // A jump backs off 0.1 s and reads on to the frame.
  EXPECT_EQ(rig.ask(1.0, 0.04, 21.0, result), (std::vector<double>{0.9, -1.0, -1.0, -1.0}));
  EXPECT_EQ(result, 1);
  const FrameAt f = frameAt(rig.media.audioRing(), 1.0);
  ASSERT_TRUE(f.found);
  // Sound frames are ready at once, unlike picture frames, which wait as kTaken for the GL upload;
  // no video frame is left busy.
  EXPECT_EQ(f.state, Frame::kReady);
  // The loop shift is unwrapped minus start: 21 - 1 = 20.
  EXPECT_NEAR(f.loopT0 - f.t0, 20.0, 1e-9);
  EXPECT_EQ(rig.media.videoRing().countBusy(), 0u);
  // The same window with another unwrapped time is still covered, so 2 comes back without a read.
  EXPECT_EQ(rig.ask(1.0, 0.04, 1.0, result), std::vector<double>{});
  EXPECT_EQ(result, 2);
}

// Decode returns 0 and reads nothing when the source has no duration, or has neither picture nor
// sound.
TEST(MedialooksDecode, NothingToDecode) {
  struct Case {
    const char* name;
    ScriptedReader::Script script;
  };
  ScriptedReader::Script noDuration = videoScript();
  noDuration.duration = 0.0;
  ScriptedReader::Script nothing = soundScript();
  nothing.props.audProps = {};
  const Case cases[] = {{"source duration 0", noDuration}, {"no picture and no sound", nothing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.script);
    int result = -1;
    EXPECT_EQ(rig.ask(0.0, 1.0, 0.0, result), std::vector<double>{});
    EXPECT_EQ(result, 0);
  }
}

TEST(MedialooksDecode, AFullRingSaysOutOfBuffersOncePerRun) {
  Rig rig(videoScript());
  std::vector<Frame*> taken;
  while (Frame* f = rig.media.videoRing().takeFree()) taken.push_back(f);
  // Holding all 200 frames leaves decode no frame to write into.
  ASSERT_EQ(taken.size(), 200u);
  corvane::LogCapture::setCapturing(true);
  corvane::LogCapture::clear();
  int result = -1;
  rig.ask(0.0, 0.01, 0.0, result);
  EXPECT_EQ(result, 0);
  rig.ask(0.0, 0.01, 0.0, result);
  EXPECT_EQ(result, 0);
  // Two decodes failed, but the out-of-buffers error was logged only once for the run.
  EXPECT_EQ(linesWith("[ERROR] Out of buffers"), 1u);
  // A frame comes free: the decode goes on.
  rig.media.videoRing().setState(*taken.back(), Frame::kFree);
  rig.ask(0.0, 0.01, 0.0, result);
  EXPECT_EQ(result, 1);
  corvane::LogCapture::setCapturing(false);
}

TEST(MedialooksDecode, APositionWithoutFrameIsNotReadAgainAndAgain) {
  ScriptedReader::Script script = videoScript();
  script.frames = ScriptedReader::evenFrames(0.04, 50);  // 2 s of frames in a 20 s source
  Rig rig(script);
  corvane::LogCapture::setCapturing(true);
  corvane::LogCapture::clear();
  int result = -1;
  // The request at 5 s lies beyond the last frame at 2 s: it reads once, gives result 0 and logs
  // the error once.
  EXPECT_FALSE(rig.ask(5.0, 0.01, 5.0, result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(linesWith("FATAL: Cannot get frame (err=1)"), 1u);
  // The worker asks again every pass: the same answer without reading.
  EXPECT_TRUE(rig.ask(5.0, 0.01, 5.0, result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(linesWith("FATAL: Cannot get frame"), 1u);
  // Another position reads again.
  EXPECT_FALSE(rig.ask(1.0, 0.01, 1.0, result).empty());
  EXPECT_EQ(result, 1);
  corvane::LogCapture::setCapturing(false);
}

// The expected values show the scaling. 16-bit samples are divided by 32767, so -32768 gives
// -1.0000305 and 16384 gives 0.50001526. 32-bit samples are divided by 2147483648, so 2147483647
// gives 0.99999999953. 32-bit float (bits -32) is copied unchanged, even beyond 1. 24-bit gives
// silence whatever the bytes.
TEST(MedialooksDecode, SoundBecomesFloat) {
  struct Case {
    const char* name;
    int bits;
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
  };
  // Packs the samples into raw bytes in host byte order.
  auto le16 = [](std::initializer_list<std::int16_t> v) {
    std::vector<std::uint8_t> out(v.size() * 2);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  auto le32 = [](std::initializer_list<std::int32_t> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  const Case cases[] = {
      {"16-bit", 16, le16({32767, -32768, 0, 16384}), {1.0f, -1.0000305f, 0.0f, 0.50001526f}},
      {"32-bit", 32, le32({2147483647, -2147483647 - 1, 0, 1073741824}),
       {0.99999999953f, -1.0f, 0.0f, 0.5f}},
      {"32-bit float", -32, f32({0.25f, -0.75f, 1.5f, 0.0f}), {0.25f, -0.75f, 1.5f, 0.0f}},
      {"24-bit: silence", 24, std::vector<std::uint8_t>(12, 0x7F), {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader::Script script = soundScript();
    script.props.audProps.nBitsPerSample = c.bits;
    script.sound = c.bytes;
    Rig rig(script);
    int result = -1;
    rig.ask(0.0, 0.01, 0.0, result);
    ASSERT_EQ(result, 1);
    std::vector<float> got;
    // The four values are two stereo samples, so sampleCount is 2 and the frame's first 16 bytes
    // hold them as floats.
    rig.media.audioRing().withFrameAt(0.0, Frame::kReady, [&got](const Frame& f) {
      EXPECT_EQ(f.sampleCount, 2);
      got.resize(4);
      std::memcpy(got.data(), f.data.data(), 16);
    });
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
  }
}

}  // namespace
