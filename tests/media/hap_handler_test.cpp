// The HAP handler against movies made by Debian's ffmpeg: which files the
// manager takes, the values a load writes, the decode rules (wrap, covered
// windows, reading in order, seeks, the end of the file) seen through a seam
// that counts reads and seeks, the audio packets met on the way, and the
// chunk pool that runs the chunks of a frame.
// ctest-labels: threads

#include "media/mh/hap/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/group.h"
#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/mh/hap/media_manager.h"
#include "media/mm/ffmpeg/file.h"
#include "media/mm/ffmpeg/video_stream.h"
#include "support/movie_fixtures.h"
#include "video_packets.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace hapdec = nkx::mm::hap;
namespace jp = nkx::jpath;
using corvane::json;
using corvane::Media;
using HapMedia = corvane::mh::hap::Media;
using HapManager = corvane::mh::hap::MediaManager;
using Bytes = std::vector<std::uint8_t>;

// 10 s at 25 fps: frame i covers [i * 0.04, (i + 1) * 0.04).
fs::path tenSecondMovie() {
  return corvane::test::makeMovie(
      "hap-10s-64x48.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "10",
                            "-c:v", "hap", "-format", "hap"});
}

fs::path chunkedMovie(int chunks) {
  return corvane::test::makeMovie(
      "hap-chunks-" + std::to_string(chunks) + ".mov",
      {"-f", "lavfi", "-i", "testsrc2=size=256x128:rate=10", "-t", "0.2", "-c:v", "hap",
       "-format", "hap_q", "-chunks", std::to_string(chunks)});
}

// A HAP decode whose reads and seeks are counted.
class CountingMedia : public HapMedia {
 public:
  using HapMedia::HapMedia;
  ~CountingMedia() override { stopWorker(); }

  int reads = 0;
  int seeks = 0;
  double lastSeek = -1.0;

 protected:
  int readPacket(AVPacket* packet) override {
    ++reads;
    return HapMedia::readPacket(packet);
  }
  bool seek(const nkx::mm::ffmpeg::Stream* stream, double seconds) override {
    ++seeks;
    lastSeek = seconds;
    return HapMedia::seek(stream, seconds);
  }
};

struct FrameSpan {
  bool found = false;
  double t0 = 0, t1 = 0, loopT0 = 0;
  std::int32_t state = 0;
  std::int32_t dataSize = 0;
};

FrameSpan frameAt(nkx::mm::FrameQueue& ring, double time) {
  FrameSpan span;
  span.found = ring.withFrameAt(time, nkx::mm::Frame::kTaken, [&span](const nkx::mm::Frame& f) {
    span = {true, f.t0, f.t1, f.loopT0, f.state, f.dataSize};
  });
  return span;
}

std::vector<std::string> eofLines() {
  std::vector<std::string> out;
  for (const std::string& line : corvane::LogCapture::lines()) {
    if (line.find(" EOF") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(HapHandler, DecodeRules) {
  const fs::path movie = tenSecondMovie();
  ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
  corvane::Group root(nullptr, "root");
  CountingMedia media(&root, "media", nullptr);
  ASSERT_TRUE(media.load(movie.wstring(), json::object()));
  ASSERT_NEAR(jp::getDouble(media.values(), "source.duration", 0), 10.0, 1e-6);

  struct Case {
    const char* name;
    Media::e_request request;
    int result;
    int reads;       // -1: some
    int seeks;
    double frameAt;  // a time the decoded frame covers (negative: no frame)
    double loopShift;
  };
  const Case cases[] = {
      // 12.5 wraps to 2.5; the unwrapped 32.5 puts the frame in the fourth turn.
      {"start past the loop", {12.5, 0.01, 32.5}, 1, -1, 1, 2.5, 30.0},
      {"window already covered", {2.49, 0.02, 2.49}, 2, 0, 0, 2.5, 30.0},
      {"next frame in order", {2.525, 0.01, 2.525}, 1, 1, 0, 2.53, 0.0},
      {"covered part skipped, rest read in order", {2.5, 0.1, 2.5}, 1, 1, 0, 2.57, 0.0},
      {"jump back seeks", {1.01, 0.01, 1.01}, 1, -1, 1, 1.01, 0.0},
      {"last frame", {9.97, 0.01, 9.97}, 1, -1, 1, 9.97, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int reads = media.reads;
    const int seeks = media.seeks;
    Media::e_request request = c.request;
    EXPECT_EQ(media.decode(request), c.result);
    if (c.reads >= 0) {
      EXPECT_EQ(media.reads - reads, c.reads);
    } else {
      EXPECT_GT(media.reads - reads, 0);
    }
    EXPECT_EQ(media.seeks - seeks, c.seeks);
    const FrameSpan span = frameAt(media.videoRing(), c.frameAt);
    ASSERT_TRUE(span.found);
    EXPECT_EQ(span.state, nkx::mm::Frame::kReady);
    EXPECT_GT(span.dataSize, 0);
    EXPECT_NEAR(span.t1 - span.t0, 0.04, 1e-6);
    EXPECT_NEAR(span.loopT0 - span.t0, c.loopShift, 1e-9);
  }
  // The wrapped start is handed back; a seek lands 33 ms before the frame.
  Media::e_request wrapped{13.0, 0.01, 13.0};
  media.decode(wrapped);
  EXPECT_NEAR(wrapped.start, 3.0, 1e-9);
  EXPECT_NEAR(media.lastSeek, 2.967, 1e-9);

  // Back at the last frame (read in order, the file is at its end): with
  // the ring emptied, nothing is left to read.
  const auto releaseAll = [&media] {
    media.videoRing().forEach([&media](nkx::mm::Frame& f) { media.releaseFrame(f); });
  };
  releaseAll();
  Media::e_request last{9.97, 0.01, 9.97};
  ASSERT_EQ(media.decode(last), 1);
  releaseAll();
  corvane::LogCapture::setCapturing(true);
  corvane::LogCapture::clear();
  const int reads = media.reads;
  const int seeks = media.seeks;
  Media::e_request past{9.995, 0.004, 9.995};
  EXPECT_EQ(media.decode(past), 0);
  const std::vector<std::string> lines = eofLines();
  corvane::LogCapture::setCapturing(false);
  EXPECT_EQ(media.reads - reads, 100);
  EXPECT_EQ(media.seeks - seeks, 0);
  ASSERT_EQ(lines.size(), 100u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string want = "[ERROR] " + std::to_string(100 - i) + " EOF";
    EXPECT_NE(lines[i].find(want), std::string::npos) << lines[i];
  }
  // The worker asks again on its next pass: the same answer, without reading
  // the end of the file (and logging it) once more.
  Media::e_request again = past;
  EXPECT_EQ(media.decode(again), 0);
  EXPECT_EQ(media.reads - reads, 100);
  // Another position reads again.
  Media::e_request back{5.01, 0.01, 5.01};
  EXPECT_EQ(media.decode(back), 1);
  EXPECT_EQ(media.seeks - seeks, 1);
}

TEST(HapHandler, AudioPacketsMetOnTheWayFillTheAudioRing) {
  const fs::path movie = corvane::test::makeMovie(
      "hap-sine.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "hap",
                       "-c:a", "pcm_s16le", "-ac", "2"});
  ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
  corvane::Group root(nullptr, "root");
  HapMedia media(&root, "media", nullptr);
  ASSERT_TRUE(media.load(movie.wstring(), json::object()));
  EXPECT_EQ(jp::getInt64(media.values(), "audio.channel-count", 0), 2);
  EXPECT_EQ(jp::getInt64(media.values(), "audio.sample-rate", 0), 48000);
  ASSERT_EQ(media.audioRing().size(), 1000u);

  for (double t : {0.0, 0.04, 0.08, 0.5, 0.54}) {
    Media::e_request request{t + 0.01, 0.01, t + 0.01};
    EXPECT_EQ(media.decode(request), 1) << t;
  }
  std::size_t frames = 0;
  std::int64_t samples = 0;
  media.audioRing().forEach([&](const nkx::mm::Frame& f) {
    if (f.state != nkx::mm::Frame::kReady) return;
    ++frames;
    samples += f.sampleCount;
    EXPECT_GE(f.data.size(), static_cast<std::size_t>(f.sampleCount) * 2 * sizeof(float));
  });
  EXPECT_GT(frames, 0u);
  EXPECT_GT(samples, 0);
  EXPECT_TRUE(media.close());
  EXPECT_EQ(media.videoRing().size(), 0u);
}

TEST(HapHandler, CreateMedia) {
  const fs::path hap = tenSecondMovie();
  const fs::path alpha = corvane::test::makeMovie(
      "hap-alpha-short.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "0.2",
                              "-c:v", "hap", "-format", "hap_alpha"});
  const fs::path mixed = corvane::test::makeMovie(
      "mjpeg-then-hap.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi",
                             "-i", "testsrc2=size=64x48:rate=25", "-t", "0.2", "-map", "0",
                             "-map", "1", "-c:v:0", "mjpeg", "-c:v:1", "hap"});
  ASSERT_FALSE(hap.empty() || alpha.empty() || mixed.empty()) << corvane::test::movieError();

  corvane::test::ScratchDir dir("hap-create");
  const fs::path folder = dir.path();
  // clip.MOV with its tag written in lower case ("hap5").
  Bytes bytes = corvane::test::readBytes(alpha);
  const std::string upper = "Hap5";
  auto at = std::search(bytes.begin(), bytes.end(), upper.begin(), upper.end());
  ASSERT_NE(at, bytes.end());
  *at = 'h';
  auto write = [&folder](const std::string& name, const Bytes& data) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return folder / name;
  };
  const fs::path upperMov = write("clip.MOV", bytes);
  const fs::path mp4 = write("clip.mp4", corvane::test::readBytes(hap));
  const fs::path second = write("second.mov", corvane::test::readBytes(mixed));
  const fs::path text = write("notes.mov", Bytes{'n', 'o', 't', 'e', 's', '\n'});

  struct Case {
    const char* name;
    fs::path path;
    bool accepted;
    const char* tag;
  };
  const Case cases[] = {
      {"upper-case extension, lower-case tag", upperMov, true, "hap5"},
      {"plain hap .mov", hap, true, "Hap1"},
      {"HAP bytes named .mp4", mp4, false, ""},
      {"HAP only as the second video stream", second, false, ""},
      {"not a movie", text, false, ""},
      {"missing file", folder / "gone.mov", false, ""},
  };
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<HapManager>("hap");
  ASSERT_TRUE(manager->start());
  auto* owner = root.addChild<corvane::Group>("owner");
  owner->addChild<corvane::Group>("first");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = owner->children().size();
    Media* media = manager->createMedia(c.path.wstring(), json::object(), owner, 0);
    EXPECT_EQ(media != nullptr, c.accepted);
    if (media == nullptr) {
      EXPECT_EQ(owner->children().size(), before);
      continue;
    }
    EXPECT_STREQ(media->typeName(), "class corvane::mh::hap::Media");
    EXPECT_EQ(media->name(), "media");
    EXPECT_EQ(owner->children().front().get(), media);
    const json& v = media->values();
    EXPECT_EQ(jp::getString(v, "video.tag", ""), c.tag);
    EXPECT_EQ(jp::getInt64(v, "video.width", 0), 64);
    EXPECT_EQ(jp::getInt64(v, "video.height", 0), 48);
    EXPECT_DOUBLE_EQ(jp::getDouble(v, "video.fps", 0), 25.0);
    EXPECT_EQ(jp::getString(v, "name", ""), c.path.filename().string());
    EXPECT_EQ(jp::getString(v, "source-file", ""), c.path.string());
    EXPECT_EQ(jp::getString(v, "thumbnail", ""), "cmd?req=thumbnail&path=" + c.path.string());
    EXPECT_DOUBLE_EQ(jp::getDouble(v, "duration", -1), jp::getDouble(v, "source.duration", -2));
    EXPECT_EQ(static_cast<HapMedia*>(media)->manager(), manager);
    EXPECT_EQ(manager->findTag(static_cast<HapMedia*>(media)->codecTag()) != nullptr,
              std::string(c.tag) != "hap5");
  }
  EXPECT_NE(manager->findTag(0x31706148), nullptr);  // "Hap1"
  EXPECT_EQ(manager->findTag(0x3167706A), nullptr);  // "jpg1"
}

TEST(HapHandler, LoadRefusesFramesAboveTheTextureLimit) {
  const fs::path movie = corvane::test::makeMovie(
      "hap-wide.mov", {"-f", "lavfi", "-i", "color=size=128x16:rate=5", "-t", "0.2", "-c:v",
                       "hap"});
  ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<HapManager>("hap");
  struct Case {
    const char* name;
    int limit;
    bool loads;
  };
  const Case cases[] = {{"fits", 128, true}, {"one pixel too wide", 127, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->setMaxTextureSize(c.limit);
    Media* media = manager->createMedia(movie.wstring(), json::object(), nullptr, -1);
    // The manager keeps a media that did not load; it has no rings.
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->videoRing().size(), c.loads ? 200u : 0u);
  }
}

// Chunk work that counts its calls in the records.
void countCall(hapdec::e_chunk* chunks, std::size_t index) { chunks[index].result += 1; }

std::size_t threadCount() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// Decodes a frame with the owner given (null: on this thread).
Bytes decodeFrame(const Bytes& frame, hapdec::ChunkOwner* owner, int& result) {
  Bytes out(256 * 128 * 4);
  hapdec::e_section section;
  std::size_t used = 0;
  unsigned format = 0;
  result = hapdec::hapGetTextureSection(frame.data(), frame.size(), section);
  if (result == 0) {
    result = hapdec::hapDecodeTexture(section.data, section.length, section.type, owner,
                                      out.data(), out.size(), used, format);
  }
  out.resize(used);
  return out;
}

// Records the chunk counts the decoder hands over.
class RecordingMedia : public HapMedia {
 public:
  using HapMedia::HapMedia;
  void hapCB(hapdec::ChunkWork work, hapdec::e_chunk* chunks, std::size_t count) override {
    counts.push_back(count);
    HapMedia::hapCB(work, chunks, count);
  }
  std::vector<std::size_t> counts;
};

TEST(HapHandler, ChunkPoolStaysAtItsFirstSize) {
  const fs::path two = chunkedMovie(2);
  const fs::path eight = chunkedMovie(8);
  ASSERT_FALSE(two.empty() || eight.empty()) << corvane::test::movieError();
  const std::vector<Bytes> small = corvane::test::videoPackets(two);
  const std::vector<Bytes> large = corvane::test::videoPackets(eight);
  ASSERT_FALSE(small.empty() || large.empty());

  corvane::Group root(nullptr, "root");
  RecordingMedia media(&root, "media", nullptr);
  EXPECT_EQ(media.chunkPoolWorkers(), 0u);
  const std::size_t cap = std::min<std::size_t>(
      {2, std::max(1u, std::thread::hardware_concurrency()), HapMedia::kMaxChunkWorkers});
  [[maybe_unused]] const std::size_t threadsBefore = threadCount();

  for (const std::vector<Bytes>* frames : {&small, &large, &small}) {
    for (const Bytes& frame : *frames) {
      int serialResult = -1;
      int pooledResult = -1;
      const Bytes serial = decodeFrame(frame, nullptr, serialResult);
      const Bytes pooled = decodeFrame(frame, &media, pooledResult);
      ASSERT_EQ(serialResult, 0);
      ASSERT_EQ(pooledResult, 0);
      EXPECT_TRUE(serial == pooled);
    }
    EXPECT_EQ(media.chunkPoolWorkers(), cap);
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a thread of its own that starts when it likes.
    EXPECT_LE(threadCount(), threadsBefore + cap);
#endif
  }
  ASSERT_FALSE(media.counts.empty());
  EXPECT_EQ(media.counts.front(), 2u);
  EXPECT_EQ(*std::max_element(media.counts.begin(), media.counts.end()), 8u);

  // More chunks than workers, many times over: each one runs exactly once.
  for (std::size_t count : {std::size_t(1), std::size_t(3), std::size_t(8), std::size_t(257)}) {
    SCOPED_TRACE(count);
    std::vector<hapdec::e_chunk> chunks(count);
    for (auto& c : chunks) c.result = 0;
    for (int round = 0; round < 20; ++round) media.hapCB(&countCall, chunks.data(), count);
    for (const auto& c : chunks) EXPECT_EQ(c.result, 20);
  }
  EXPECT_EQ(media.chunkPoolWorkers(), cap);
}

// The way a frame of several chunks runs: the worker first, then the pool,
// each for a few frames; then the faster one, with the other tried again
// now and then, less often while it keeps losing, and the pool only when it
// saves a clear share of the time.
TEST(HapHandler, ChunkPaceKeepsTheFasterWayAndTriesTheOtherLessOften) {
  using Pace = HapMedia::e_chunk_pace;
  // Runs n frames that cost poolNs or workerNs a byte; the ways chosen.
  const auto run = [](Pace& pace, std::uint64_t n, double poolNs, double workerNs) {
    std::vector<int> ways;
    for (std::uint64_t i = 0; i < n; ++i) {
      const int way = pace.choose();
      ways.push_back(way);
      pace.record(way, (way == 1 ? poolNs : workerNs) * 1000.0, 1000);
    }
    return ways;
  };
  const auto count = [](const std::vector<int>& ways, int way) {
    return static_cast<std::uint64_t>(std::count(ways.begin(), ways.end(), way));
  };
  const std::uint64_t tries = HapMedia::kProbeFrames;

  Pace slowPool;
  EXPECT_EQ(run(slowPool, 4, 2.0, 1.0), (std::vector<int>{0, 0, 1, 1}));
  // The pool keeps losing: each try of it comes after a gap twice the last,
  // up to the largest.
  const std::vector<int> ways = run(slowPool, 4 * HapMedia::kProbeMost, 2.0, 1.0);
  std::vector<std::uint64_t> starts;
  for (std::size_t i = 0; i < ways.size(); ++i)
    if (ways[i] == 1 && (i == 0 || ways[i - 1] == 0)) starts.push_back(i);
  ASSERT_GE(starts.size(), 7u);
  EXPECT_EQ(starts[0], HapMedia::kProbeEvery - 1);
  for (std::size_t k = 1; k < starts.size(); ++k)
    EXPECT_EQ(starts[k] - starts[k - 1],
              std::min(HapMedia::kProbeEvery << k, HapMedia::kProbeMost) + tries - 1)
        << k;
  EXPECT_EQ(count(ways, 1), starts.size() * tries);

  // The pool becomes much faster: the next try shows it, and from then on
  // the pool runs, with the worker tried again after the shortest gap.
  const std::vector<int> after =
      run(slowPool, HapMedia::kProbeMost + tries + 2 * HapMedia::kProbeEvery, 0.1, 1.0);
  const auto firstPool = std::find(after.begin(), after.end(), 1);
  ASSERT_NE(firstPool, after.end());
  const std::vector<int> settled(firstPool + tries, after.end());
  ASSERT_GT(settled.size(), HapMedia::kProbeEvery);
  EXPECT_EQ(std::vector<int>(settled.begin(), settled.begin() + HapMedia::kProbeEvery - 1),
            std::vector<int>(HapMedia::kProbeEvery - 1, 1));
  // The worker, ten times slower, is tried for one frame only.
  EXPECT_EQ(settled[HapMedia::kProbeEvery - 1], 0);
  EXPECT_EQ(settled[HapMedia::kProbeEvery], 1);

  // A try whose first frame is hopeless ends there.
  Pace hopeless;
  EXPECT_EQ(run(hopeless, 4, 5.0, 1.0), (std::vector<int>{0, 0, 1, 0}));

  // One stalled frame of the worker does not hand the frames to the pool.
  Pace stalled;
  run(stalled, 4, 1.0, 1.0);
  stalled.record(stalled.choose(), 50.0 * 1000.0, 1000);
  EXPECT_EQ(count(run(stalled, HapMedia::kProbeEvery / 2, 0.8, 1.0), 1), 0u);

  // A pool that saves less than its share of the time never takes the frames.
  Pace nearlyEven;
  const std::vector<int> even = run(nearlyEven, 4 * HapMedia::kProbeMost, 0.95, 1.0);
  Pace losingPool;
  EXPECT_EQ(count(even, 1), count(run(losingPool, 4 * HapMedia::kProbeMost, 2.0, 1.0), 1));
}

}  // namespace
