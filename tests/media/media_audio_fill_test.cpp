// fillAudio: which output channels a media's samples go to and at what
// gain, the run of samples across frame and loop boundaries, silence for
// every shortage, and frames that lie about their size.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "av_test_media.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "project/timeline.h"
#include "project/track.h"
#include "support/hang_guard.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using test::AvTestMedia;

constexpr float kCanary = -777.0f;
constexpr int kGuard = 64;

// An output buffer with canaries on both sides.
struct Output {
  Output(int frames, int channels) : frames(frames), channels(channels) {
    all.assign(static_cast<std::size_t>(frames * channels + 2 * kGuard), kCanary);
  }
  float* data() { return all.data() + kGuard; }
  float at(int frame, int channel) const {
    return all[static_cast<std::size_t>(kGuard + frame * channels + channel)];
  }
  bool canariesIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (all[static_cast<std::size_t>(i)] != kCanary) return false;
      if (all[all.size() - 1 - static_cast<std::size_t>(i)] != kCanary) return false;
    }
    return true;
  }
  bool silent() const {
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c)
        if (at(f, c) != 0.0f) return false;
    return true;
  }
  int frames;
  int channels;
  std::vector<float> all;
};

struct Stage {
  // A media of `channels` under owner (the root when null), 2 s of source
  // at 1000 Hz, playing from position 0 with whole 0.1 s frames in its ring.
  AvTestMedia* add(Obj* owner, int channels, json settings = json::object(), bool frames = true) {
    settings["channels"] = channels;
    auto* media = (owner != nullptr ? owner : &root)->addChild<AvTestMedia>("media");
    EXPECT_TRUE(media->load(L"synthetic:2", settings));
    media->update(0.0);  // the figures the audio side reads
    media->setPlayingFlag(true);
    media->postAudioPosition(0.0);
    if (frames) {
      for (int k = 0; k < 20; ++k) media->placeAudio(k / 10.0, (k + 1) / 10.0, 100);
    }
    return media;
  }
  Group root{nullptr, "root"};
};

TEST(MediaAudioFill, RoutingAndGain) {
  struct Case {
    const char* name;
    int channels;          // of the media
    std::int64_t firstCh;  // the media's "audio.first-ch"
    std::int64_t trackCh;  // -1: no track
    std::int64_t compCh;
    int outputs;
    double gain;
    int wantFirst;  // 0-based output channel of media channel 0
    float wantGain;
  };
  const Case cases[] = {
      {"2 channels from 3 of 8", 2, 3, -1, 0, 8, 1.0, 2, 1.0f},
      {"6 channels on 2", 6, 0, -1, 0, 2, 1.0, 0, 1.0f},
      {"the track's first channel 5", 2, 0, 5, 0, 8, 1.0, 4, 1.0f},
      {"the media's own channel over the track's", 2, 2, 5, 7, 8, 1.0, 1, 1.0f},
      {"the composition's when the track has none", 2, 0, 0, 7, 8, 1.0, 6, 1.0f},
      {"half gain", 2, 1, -1, 0, 2, 0.5, 0, 0.5f},
      {"gain 12 plays at 10", 2, 1, -1, 0, 2, 12.0, 0, 10.0f},
      {"negative gain is silence", 2, 1, -1, 0, 2, -3.0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    auto* comp = s.root.addChild<project::Timeline>("comp1");
    jp::set(comp->values(), "audio.first-ch", c.compCh);
    Obj* owner = comp;
    if (c.trackCh >= 0) {
      owner = comp->addChild<project::Track>("track1");
      jp::set(owner->values(), "audio.first-ch", c.trackCh);
    }
    AvTestMedia* media = s.add(owner, c.channels, {{"audio", {{"first-ch", c.firstCh}}}});
    EXPECT_EQ(media->getOutputFirstChannel(), c.wantFirst);
    media->setAudioGain(c.gain);
    Output out(50, c.outputs);
    EXPECT_TRUE(media->fillAudio(out.data(), out.frames, out.channels));
    EXPECT_TRUE(out.canariesIntact());
    for (int f = 0; f < out.frames; ++f) {
      for (int k = 0; k < out.channels; ++k) {
        const int i = k - c.wantFirst;
        const float want =
            i >= 0 && i < c.channels ? c.wantGain * AvTestMedia::rampValue(f, i) : 0.0f;
        ASSERT_FLOAT_EQ(out.at(f, k), want) << "frame " << f << " channel " << k;
      }
    }
    EXPECT_DOUBLE_EQ(media->audioPosition(), 0.05);
  }
}

TEST(MediaAudioFill, ContinuesAcrossFramesAndTheLoop) {
  Stage s;
  AvTestMedia* media = s.add(nullptr, 2, {{"time", {{"loop", true}}}, {"duration", 10.0}});
  media->postAudioPosition(1.75);
  // 1.75 s into a 2 s source: 250 samples to its end, then from its start.
  std::int64_t expected = 1750;
  for (int call = 0; call < 6; ++call) {
    SCOPED_TRACE(call);
    Output out(96, 2);
    ASSERT_TRUE(media->fillAudio(out.data(), out.frames, out.channels));
    ASSERT_TRUE(out.canariesIntact());
    for (int f = 0; f < out.frames; ++f, ++expected) {
      const std::int64_t index = expected % 2000;
      ASSERT_FLOAT_EQ(out.at(f, 0), AvTestMedia::rampValue(index, 0)) << "frame " << f;
      ASSERT_FLOAT_EQ(out.at(f, 1), AvTestMedia::rampValue(index, 1)) << "frame " << f;
    }
  }
  EXPECT_NEAR(media->audioPosition(), 1.75 + 6 * 0.096, 1e-9);
}

// Played into an output at another rate (an ASIO driver), the samples are
// resampled: output sample k is the source at 0.5 s plus k source samples
// times the rate ratio (the ramp comes through linear interpolation
// exactly), and the audio position runs at the output's time.
TEST(MediaAudioFill, AnOutputAtAnotherRateGetsResampledSamples) {
  for (const double outputRate : {1500.0, 750.0, 1000.0}) {
    SCOPED_TRACE(outputRate);
    Stage s;
    AvTestMedia* media = s.add(nullptr, 2, {{"duration", 2.0}});
    media->postAudioPosition(0.5);
    const double r = AvTestMedia::kRate / outputRate;
    std::vector<float> scratch(2 * 400, kCanary);
    int k = 0;
    for (int call = 0; call < 5; ++call) {
      Output out(96, 2);
      ASSERT_TRUE(media->fillAudioAt(out.data(), out.frames, out.channels, outputRate, scratch.data(), 400));
      ASSERT_TRUE(out.canariesIntact());
      for (int f = 0; f < out.frames; ++f, ++k) {
        const double at = 500 + k * r;
        ASSERT_NEAR(out.at(f, 0), at, 0.01) << "sample " << k;
        ASSERT_NEAR(out.at(f, 1), at + 10000.0, 0.01) << "sample " << k;
      }
    }
    EXPECT_NEAR(media->audioPosition(), 0.5 + 5 * 96 / outputRate, 2.0 / AvTestMedia::kRate);
  }
  // Without room for what the media gives, it plays unconverted.
  Stage s;
  AvTestMedia* media = s.add(nullptr, 1, {{"duration", 2.0}});
  Output out(96, 1);
  float one = 0.0f;
  ASSERT_TRUE(media->fillAudioAt(out.data(), out.frames, out.channels, 1500.0, &one, 1));
  for (int f = 0; f < out.frames; ++f) ASSERT_FLOAT_EQ(out.at(f, 0), AvTestMedia::rampValue(f, 0));
}

TEST(MediaAudioFill, SilenceForEveryShortage) {
  struct Case {
    const char* name;
    std::function<void(AvTestMedia&)> setUp;
    bool advances;  // the audio position moves on
  };
  const Case cases[] = {
      {"paused", [](AvTestMedia& m) { m.setPlayingFlag(false); }, false},
      {"no frame at the position", [](AvTestMedia& m) { m.postAudioPosition(0.0); }, true},
      {"past the end of a media that does not loop",
       [](AvTestMedia& m) { m.postAudioPosition(2.5); }, true},
      {"before the start", [](AvTestMedia& m) { m.postAudioPosition(-1.0); }, true},
      {"first channel beyond the output",
       [](AvTestMedia& m) {
         jp::set(m.values(), "audio.first-ch", 9);
         m.update(0.0);
       },
       false},
      {"sample rate 0",
       [](AvTestMedia& m) {
         jp::set(m.values(), "audio.sample-rate", 0);
         m.update(0.0);
       },
       false},
      {"negative sample rate",
       [](AvTestMedia& m) {
         jp::set(m.values(), "audio.sample-rate", -48000);
         m.update(0.0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    AvTestMedia* media = s.add(nullptr, 2, json::object(), false);
    c.setUp(*media);
    const double before = media->audioPosition();
    Output out(128, 8);
    EXPECT_FALSE(media->fillAudio(out.data(), out.frames, out.channels));
    EXPECT_TRUE(out.silent());
    EXPECT_TRUE(out.canariesIntact());
    if (c.advances) {
      EXPECT_NEAR(media->audioPosition(), before + 0.128, 1e-9);
    } else {
      EXPECT_DOUBLE_EQ(media->audioPosition(), before);
    }
  }
}

TEST(MediaAudioFill, HostileFramesStayInsideTheBuffer) {
  struct Case {
    const char* name;
    std::function<void(AvTestMedia&)> frames;
    double position;
    int wantSamples;  // leading samples that come from the media; the rest is silence
  };
  const Case cases[] = {
      // 1 s claimed, 10 samples there: the offset of 0.5 s is past them.
      {"interval longer than its samples",
       [](AvTestMedia& m) { m.placeAudio(0.0, 1.0, 10); }, 0.5, 0},
      {"sample count above the data",
       [](AvTestMedia& m) { m.placeAudio(0.0, 0.1, 100000, 30); }, 0.0, 30},
      {"zero samples", [](AvTestMedia& m) { m.placeAudio(0.0, 0.1, 0, 0); }, 0.05, 0},
      {"negative sample count", [](AvTestMedia& m) { m.placeAudio(0.0, 0.1, -5, 0); }, 0.0, 0},
      // The frame after an empty one is itself: the loop must end.
      {"one empty frame over the whole source",
       [](AvTestMedia& m) { m.placeAudio(0.0, 2.0, 0, 0); }, 1.0, 0},
      {"a short frame followed by an empty one",
       [](AvTestMedia& m) {
         m.placeAudio(0.0, 0.1, 20);
         m.placeAudio(0.1, 0.2, 0, 0);
       },
       0.0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    AvTestMedia* media = s.add(nullptr, 2, {{"time", {{"loop", true}}}}, false);
    c.frames(*media);
    media->postAudioPosition(c.position);
    Output out(256, 2);
    EXPECT_FALSE(media->fillAudio(out.data(), out.frames, out.channels));
    EXPECT_TRUE(out.canariesIntact());
    for (int f = 0; f < out.frames; ++f) {
      const float want = f < c.wantSamples ? AvTestMedia::rampValue(f, 1) : 0.0f;
      ASSERT_FLOAT_EQ(out.at(f, 1), want) << "frame " << f;
    }
  }
}

TEST(MediaAudioFill, AnOverlayTakesTheGain) {
  test::ScratchDir dir;
  const std::filesystem::path file = dir.path() / "voice.wav";
  std::ofstream(file) << "not really sound";
  Media::setOverlayFactory([](Media* owner) -> std::unique_ptr<Media> {
    return std::make_unique<AvTestMedia>(owner, "audio-overlay");
  });
  Stage s;
  AvTestMedia* media = s.add(nullptr, 2, {{"audio", {{"external-file", file.string()}}}});
  {
    test::HangGuard guard("overlay made");
    media->start();
    media->update(0.0);
    ASSERT_TRUE(test::waitUntil([&] {
      bool linked = false;
      media->withLinked([&linked](Media&) { linked = true; });
      return linked;
    }));
  }
  media->setAudioGain(0.8);
  float overlayGain = -1.0f;
  media->withLinked([&overlayGain](Media& overlay) { overlayGain = overlay.audioGain(); });
  EXPECT_FLOAT_EQ(overlayGain, 0.8f);
  EXPECT_EQ(media->audioGain(), 0.0f);
  Output out(32, 2);
  media->fillAudio(out.data(), out.frames, out.channels);
  EXPECT_TRUE(out.silent());
  media->stop(false);
  Media::setOverlayFactory(nullptr);
}

}  // namespace
}  // namespace corvane
