// The playback figures of a HAP media: the frames its worker decoded, and
// the frames a playing tick wanted before they were decoded, each counted
// once.

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/group.h"
#include "media/mh/hap/media.h"
#include "media/mh/hap/media_manager.h"
#include "support/gl_context.h"
#include "support/movie_fixtures.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using HapMedia = mh::hap::Media;

constexpr double kFps = 25.0;  // 10 frames of 0.04 s

// The playing flag without a composition or a worker.
class PlayableHap : public HapMedia {
 public:
  using HapMedia::HapMedia;
  void setPlaying(bool on) { playing_.store(on); }
};

fs::path movie() {
  return test::makeMovie("hap-frame-counters.mov",
                         {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-c:v",
                          "hap", "-format", "hap_q"});
}

TEST(HapFrameCounters, DecodedAndLateFrames) {
  const fs::path file = movie();
  ASSERT_FALSE(file.empty()) << test::movieError();
  auto gl = test::GlContext::create(64, 48);
  ASSERT_TRUE(gl) << test::GlContext::lastError();

  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "not looping");
    Group root(nullptr, "root");
    auto* manager = root.addChild<mh::hap::MediaManager>("hap");
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(manager->gl_start());
    auto* media = root.addChild<PlayableHap>("media", manager);
    ASSERT_TRUE(media->load(file.wstring(), {{"time", {{"loop", loop}}}}));

    // Frames 0 to 3 decoded, as the worker does it.
    for (int i = 0; i < 4; ++i) {
      Media::e_request request{(i + 0.5) / kFps, 0.001, (i + 0.5) / kFps};
      ASSERT_EQ(media->decode(request), 1);
    }
    EXPECT_EQ(media->decodedFrames(), 4u);

    // Paused, a missing frame is no late frame.
    ASSERT_TRUE(media->gl_update(0.30));
    EXPECT_EQ(media->lateFrames(), 0u);

    media->setPlaying(true);
    struct Tick {
      double time;
      unsigned late;  // lateFrames after the tick
    };
    const Tick ticks[] = {
        {0.05, 0},               // frame 1 is there
        {0.30, 1},               // frame 7 is not
        {0.31, 1},               // the same frame again
        {0.33, 2},               // frame 8
        {0.10, 2},               // frame 2 is there
        {0.45, 2},               // past the end: frame 1 of the second pass, or nothing wanted
        {0.70, loop ? 3u : 2u},  // frame 7 of the second pass, or nothing wanted
        {0.71, loop ? 3u : 2u},  // the same frame again
        {-0.1, loop ? 3u : 2u},  // before the start
    };
    for (const Tick& t : ticks) {
      SCOPED_TRACE(t.time);
      ASSERT_TRUE(media->gl_update(t.time));
      EXPECT_EQ(media->lateFrames(), t.late);
    }
    EXPECT_EQ(media->decodedFrames(), 4u);
    EXPECT_TRUE(media->on_gl_stop());
  }
}

}  // namespace
}  // namespace corvane
