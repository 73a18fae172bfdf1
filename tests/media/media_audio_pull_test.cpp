// A null audio sink pulling fillAudio on its own thread for 2 s while the
// media's worker decodes ahead and the "GL thread" (the test) moves the
// window, seeks, and lets the bookkeeping release frames.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "av_test_media.h"
#include "foundation/group.h"
#include "media/media.h"
#include "support/hang_guard.h"

namespace corvane {
namespace {

using test::AvTestMedia;

TEST(MediaAudioPull, NullSinkWhileTheWorkerDecodesAndSeeks) {
  test::HangGuard guard("audio pull", std::chrono::seconds(120));
  Group root(nullptr, "root");
  auto* media = root.addChild<AvTestMedia>("media");
  ASSERT_TRUE(media->load(L"synthetic:2", {{"channels", 2}, {"time", {{"loop", true}}}}));
  media->update(0.0);
  media->setPlayingFlag(true);
  media->postAudioPosition(0.0);
  ASSERT_TRUE(media->start());

  std::mutex audioLock;  // the Engine's audio lock
  std::atomic<bool> done{false};
  std::atomic<int> filled{0};
  std::atomic<int> calls{0};
  std::atomic<bool> bad{false};
  std::thread sink([&] {
    std::vector<float> buffer(256 * 2 + 32, 0.0f);
    const float canary = -12345.0f;
    // Bounded: ends on the flag, or after a number of calls no 2 s run reaches.
    for (int i = 0; i < 2000000 && !done.load(); ++i) {
      buffer[buffer.size() - 1] = canary;
      {
        std::lock_guard<std::mutex> lock(audioLock);
        if (media->fillAudio(buffer.data(), 256, 2)) filled.fetch_add(1);
      }
      calls.fetch_add(1);
      if (buffer[buffer.size() - 1] != canary) bad.store(true);
      for (int k = 0; k < 256 * 2; ++k) {
        // Silence or a sample of the ramps (never garbage).
        const float v = buffer[static_cast<std::size_t>(k)];
        if (!std::isfinite(v) || std::fabs(v) >= 20000.0f) bad.store(true);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  // The GL side: 2 s of ticks, a seek every 40 ticks, and on until sound
  // from the decoded frames has been heard (bounded: a busy machine may
  // decode the first frames late).
  const auto start = std::chrono::steady_clock::now();
  double t = 0.0;
  for (int tick = 0; tick < 100000; ++tick) {
    const auto ran = std::chrono::steady_clock::now() - start;
    if (ran > std::chrono::seconds(40) || (ran > std::chrono::seconds(2) && filled.load() > 0)) break;
    if (tick % 40 == 39) {
      t = std::fmod(t + 0.7, 2.0);
      media->postAudioPosition(t);
    }
    media->setRequests({{t, 1.0, 0.0}});
    media->update(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    t += 0.004;
  }
  // Sound from the decoded frames has been heard at least once.
  EXPECT_GT(filled.load(), 0);
  done.store(true);
  sink.join();
  EXPECT_FALSE(bad.load());
  EXPECT_GT(calls.load(), 0);
  media->stop(false);
  media->update(0.0);
}

}  // namespace
}  // namespace corvane
