// A media's fades and envelopes: the fade curve of a timeline media and of
// a cue-list item, where its fade settings come from (its own, its
// track's or its composition's defaults), and every factor of its alpha
// and audio gain.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/engine.h"
#include "engine/globals.h"
#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "foundation/nkx/jpath.h"
#include "media_rig.h"
#include "project/group.h"
#include "project/project.h"
#include "project/timeline.h"
#include "project/track.h"
#include "support/engine_sandbox.h"

namespace {

using corvane::json;
using corvane::test::addMedia;
using corvane::test::CueRig;
using corvane::test::TestMedia;
namespace jp = nkx::jpath;
namespace project = corvane::project;

// With in 2 s, out 3 s and duration 10 s, "fadetoblack" ramps up over [0, 2] and down over [7,
// 10]. For example, 1.0 gives 1/2, 8.5 gives 1.5/3, and 9.999 gives 0.001/3 ≈ 0.000333. Outside
// [0, 10), every type gives 0. "none" gives 1 inside that range.
TEST(MediaFade, TimelineCurve) {
  corvane::Group root(nullptr, "root");
  auto* timeline = root.addChild<project::Timeline>("comp1");
  // The extra json is merged into the media's values next to its 10 s duration.
  TestMedia* m = addMedia(*timeline, "media1", 10.0,
                          {{"fade", {{"type", "fadetoblack"}, {"in_time", 2.0}, {"out_time", 3.0}}}});
  struct Row {
    const char* type;
    double x;
    double fade;
  };
  const Row rows[] = {
      {"fadetoblack", 1.0, 0.5}, {"fadetoblack", 5.0, 1.0},  {"fadetoblack", 8.5, 0.5},
      {"fadetoblack", 10.0, 0.0}, {"fadetoblack", -0.1, 0.0}, {"fadetoblack", 0.0, 0.0},
      {"fadetoblack", 2.0, 1.0},  {"fadetoblack", 7.0, 1.0},  {"fadetoblack", 9.999, 0.000333},
      {"none", 0.0, 1.0},         {"none", 9.99, 1.0},        {"none", 10.0, 0.0},
      {"none", -0.01, 0.0},
  };
  for (const Row& row : rows) {
    // One media serves every row, and only fade.type changes between them.
    jp::set(m->values(), "fade.type", row.type);
    // The 1e-4 tolerance covers the 0.000333 row.
    EXPECT_NEAR(m->getFade(row.x), row.fade, 1e-4) << row.type << " at " << row.x;
  }
}

TEST(MediaFade, CueListCurveAndOverride) {
  // The fade-in of 4 s would apply here, but the crossfade requested below takes its place.
  CueRig rig(1, {{"fade", {{"type", "fadetoblack"}, {"in_time", 4.0}, {"out_time", 2.0}}}});
  TestMedia* m = rig.cues[0];
  // A cue that has not started yields 0 at any time.
  EXPECT_DOUBLE_EQ(m->getFade(5.0), 0.0);  // idle
  m->requestStart(true, 2.0);              // a crossfade of 2 s replaces the fade-in of 4 s
  // The start takes effect at clock 100, which becomes media second 0.
  rig.tick(100.0);
  EXPECT_EQ(m->cueState(), 1);
  // With the 2 s crossfade as the fade-in, 1.0 s gives 1/2.
  EXPECT_DOUBLE_EQ(m->getFade(1.0), 0.5);
  EXPECT_DOUBLE_EQ(m->getFade(3.0), 1.0);
  EXPECT_DOUBLE_EQ(m->getFade(-1.0), 0.0);  // never below 0 in a cue list
  // Five seconds later the media is at second 5.
  rig.tick(105.0);
  m->stopPlayback(false);  // leaves over its fade-out: media seconds [5, 7]
  ASSERT_EQ(m->cueState(), 2);
  // The leave window starts at media second 5 and ends at 5 + out_time 2 = 7.
  EXPECT_DOUBLE_EQ(m->leavingStart(), 5.0);
  EXPECT_DOUBLE_EQ(m->leavingEnd(), 7.0);
  // 6.5 lies 0.5 s before the end of a 2 s fade-out, giving 0.25.
  EXPECT_DOUBLE_EQ(m->getFade(6.5), 0.25);
  EXPECT_DOUBLE_EQ(m->getFade(7.0), 0.0);
  EXPECT_DOUBLE_EQ(m->getFade(5.0), 1.0);  // outside the window
  EXPECT_DOUBLE_EQ(m->getFade(7.5), 1.0);
  // Passing true stops at once: the cue goes idle and its fade drops to 0.
  m->stopPlayback(true);
  EXPECT_EQ(m->cueState(), 0);
  EXPECT_DOUBLE_EQ(m->getFade(5.0), 0.0);
}

// Fade type and lengths are resolved from the media, then its track, then its composition, each
// with its own lengths (given below).
TEST(MediaFade, Resolution) {
  struct Row {
    const char* media;      // the media's "fade.type"
    const char* trackType;  // nullptr: the track does not use its defaults
    const char* compType;   // nullptr: neither does the composition
    const char* type;
    double in;
    double out;
  };
  // Lengths: media 1/2/3, track 4/5/6, composition 7/8/9 (in/out/cross).
  const Row rows[] = {
      {"fadetoblack", "crossfade", "crossfade", "fadetoblack", 1, 2},
      {"crossfade", nullptr, nullptr, "crossfade", 3, 3},
      {"none", "fadetoblack", nullptr, "none", 0, 0},
      {"def", "fadetoblack", "crossfade", "fadetoblack", 4, 5},
      {"def", "crossfade", nullptr, "crossfade", 6, 6},
      {"def", nullptr, "crossfade", "crossfade", 9, 9},
      {"", nullptr, "fadetoblack", "fadetoblack", 7, 8},
      {"def", nullptr, nullptr, "def", 0, 0},
      // A track that uses its defaults decides, also for the lengths.
      {"def", "none", "crossfade", "none", 0, 0},
  };
  corvane::Group root(nullptr, "root");
  auto* comp = root.addChild<project::Timeline>("comp1");
  auto* track = comp->addChild<project::Track>("track1");
  TestMedia* m = addMedia(*track, "media1", 10.0);
  // A missing type still writes "fadetoblack" but clears def.fade.use, so only the use flag
  // decides whether a level applies. The out and cross lengths are in+1 and in+2.
  const auto setDefaults = [](json& v, const char* type, double in) {
    jp::set(v, "def.fade.use", type != nullptr);
    jp::set(v, "def.fade.type", type != nullptr ? type : "fadetoblack");
    jp::set(v, "def.fade.in_time", in);
    jp::set(v, "def.fade.out_time", in + 1);
    jp::set(v, "def.fade.cross_time", in + 2);
  };
  // The media's own lengths 1/2/3 stay fixed across all rows.
  jp::set(m->values(), "fade.in_time", 1.0);
  jp::set(m->values(), "fade.out_time", 2.0);
  jp::set(m->values(), "fade.cross_time", 3.0);
  for (const Row& row : rows) {
    jp::set(m->values(), "fade.type", row.media);
    // Both levels are rewritten for every row, so no default carries over from an earlier row.
    setDefaults(track->values(), row.trackType, 4.0);
    setDefaults(comp->values(), row.compType, 7.0);
    EXPECT_EQ(m->resolveFadeType(), row.type) << row.media;
    EXPECT_DOUBLE_EQ(m->fadeInTime(), row.in) << row.media;
    EXPECT_DOUBLE_EQ(m->fadeOutTime(), row.out) << row.media;
  }
}

// A media in an Engine's project, in a group and a track of a playing
// timeline; every factor at its neutral value gives alpha 1 and gain 1.
struct EnvelopeTree {
  // The sandbox is declared before the engine, so it is built first and its directories exist when
  // the engine is constructed.
  EnvelopeTree() : engine("engine", sandbox.work, sandbox.documents) {
    // The globals are a named child of the engine; the "no global" row removes them again.
    global = engine.addChild<corvane::Globals>("global");
    proj = engine.addChild<corvane::Project>("project", false);
    jp::set(proj->values(), "show", true);
    comp = proj->addChild<project::Timeline>("comp1");
    // A stopped or paused composition would already cut alpha or gain, so the tree starts playing.
    comp->state = project::Composition::kPlaying;
    group = comp->addChild<project::Group>("group1");
    track = group->addChild<project::Track>("track1");
    // Fade "none" keeps the fade factor at 1 anywhere inside the 10 s duration.
    media = addMedia(*track, "media1", 10.0, {{"fade", {{"type", "none"}}}});
    // A media that is not playing loses its audio unless it runs free, so it starts playing.
    media->setPlaying(true);
  }
  corvane::test::EngineSandbox sandbox;
  corvane::Engine engine;
  corvane::Globals* global = nullptr;
  corvane::Project* proj = nullptr;
  project::Timeline* comp = nullptr;
  project::Group* group = nullptr;
  project::Track* track = nullptr;
  TestMedia* media = nullptr;
};

// Each row changes one setting on a fresh tree and samples alpha and gain at media second 5, so
// each row shows the effect of a single factor.
TEST(MediaFade, AlphaAndGainFactors) {
  struct Row {
    const char* what;
    std::function<void(EnvelopeTree&)> change;
    double alpha;
    double gain;
  };
  // Builds a change that writes one value into the values of the object chosen by pick.
  const auto set = [](auto pick, const char* key, json value) {
    return [pick, key, value](EnvelopeTree& t) { jp::set(pick(t)->values(), key, value); };
  };
  // Every picker returns an Obj* so that all of them fit the same set helper.
  const auto media = [](EnvelopeTree& t) { return static_cast<corvane::Obj*>(t.media); };
  const auto track = [](EnvelopeTree& t) { return static_cast<corvane::Obj*>(t.track); };
  const auto group = [](EnvelopeTree& t) { return static_cast<corvane::Obj*>(t.group); };
  const auto comp = [](EnvelopeTree& t) { return static_cast<corvane::Obj*>(t.comp); };
  const auto proj = [](EnvelopeTree& t) { return static_cast<corvane::Obj*>(t.proj); };
  const auto global = [](EnvelopeTree& t) { return static_cast<corvane::Obj*>(t.global); };
  // Percentages scale to fractions (50 gives 0.5). Hiding the media cuts only alpha, while hiding
  // a track, group or composition cuts both alpha and gain. Hiding the project cuts only gain. A
  // duration of 4 s puts second 5 outside the media, so both drop to 0.
  const Row rows[] = {
      {"neutral", [](EnvelopeTree&) {}, 1.0, 1.0},
      {"fade outside the media", [](EnvelopeTree& t) { jp::set(t.media->values(), "duration", 4.0); }, 0.0, 0.0},
      {"media image.alpha", set(media, "image.alpha", 50.0), 0.5, 1.0},
      {"media show", set(media, "show", false), 0.0, 1.0},
      {"media audio.mute", set(media, "audio.mute", true), 1.0, 0.0},
      {"media audio.volume", set(media, "audio.volume", 50.0), 1.0, 0.5},
      {"media paused", [](EnvelopeTree& t) { t.media->setPlaying(false); }, 1.0, 0.0},
      {"paused freerun media", [](EnvelopeTree& t) {
         t.media->setPlaying(false);
         jp::set(t.media->values(), "freerun", true);
       }, 1.0, 1.0},
      {"track show", set(track, "show", false), 0.0, 0.0},
      {"track alpha", set(track, "alpha", 50.0), 0.5, 1.0},
      {"track audio.mute", set(track, "audio.mute", true), 1.0, 0.0},
      {"track audio.volume", set(track, "audio.volume", 25.0), 1.0, 0.25},
      {"group show", set(group, "show", false), 0.0, 0.0},
      {"group alpha", set(group, "alpha", 40.0), 0.4, 1.0},
      {"group audio.mute", set(group, "audio.mute", true), 1.0, 0.0},
      {"group audio.volume", set(group, "audio.volume", 20.0), 1.0, 0.2},
      {"composition show", set(comp, "show", false), 0.0, 0.0},
      {"composition stopped", [](EnvelopeTree& t) { t.comp->state = project::Composition::kStopped; }, 0.0, 0.0},
      {"composition paused", [](EnvelopeTree& t) { t.comp->state = project::Composition::kPaused; }, 1.0, 0.0},
      {"composition alpha", set(comp, "alpha", 30.0), 0.3, 1.0},
      {"composition audio.mute", set(comp, "audio.mute", true), 1.0, 0.0},
      {"composition audio.volume", set(comp, "audio.volume", 50.0), 1.0, 0.5},
      {"project show", set(proj, "show", false), 1.0, 0.0},
      {"project audio.mute", set(proj, "audio.mute", true), 1.0, 0.0},
      {"project audio.volume", set(proj, "audio.volume", 50.0), 1.0, 0.5},
      {"global video-mute", set(global, "video-mute", true), 0.0, 1.0},
      {"global audio-mute", set(global, "audio-mute", true), 1.0, 0.0},
      {"global audio-volume", set(global, "audio-volume", 50.0), 1.0, 0.5},
      {"master volume", [](EnvelopeTree& t) {
         // The master volume is read from the engine's audio configuration, not from any object in
         // the tree.
         corvane::getConfig(&t.engine)->getAudio()->setValues({{"master-volume", 25.0}});
       }, 1.0, 0.25},
      {"no global", [](EnvelopeTree& t) { t.engine.takeChild(t.global); }, 1.0, 1.0},
  };
  // A new tree per row keeps one row's change out of the next.
  for (const Row& row : rows) {
    EnvelopeTree tree;
    row.change(tree);
    EXPECT_DOUBLE_EQ(tree.media->getAlpha(5.0), row.alpha) << row.what;
    EXPECT_DOUBLE_EQ(tree.media->getAudioGain(5.0), row.gain) << row.what;
  }
}

// Without any owner a media keeps only its own factors.
TEST(MediaFade, AloneOnlyItsOwnFactors) {
  corvane::Group root(nullptr, "root");
  TestMedia* m = addMedia(root, "media1", 10.0, {{"fade", {{"type", "none"}}}, {"image", {{"alpha", 80.0}}}});
  m->setPlaying(true);
  // An alpha of 80 gives 0.8, and with no owners nothing else scales it.
  EXPECT_DOUBLE_EQ(m->getAlpha(1.0), 0.8);
  EXPECT_DOUBLE_EQ(m->getAudioGain(1.0), 1.0);
  jp::set(m->values(), "image.alpha", 250.0);
  // Outside a cue list an alpha of 250 passes through as 2.5.
  EXPECT_DOUBLE_EQ(m->getAlpha(1.0), 2.5);  // clamped only in a cue list
}

TEST(MediaFade, CueListAlphaIsClamped) {
  CueRig rig(1, {{"fade", {{"type", "none"}}}, {"image", {{"alpha", 250.0}}}});
  // A zero crossfade and one tick make the cue active, so its alpha is computed with the cue-list
  // rules.
  rig.cues[0]->requestStart(true, 0.0);
  rig.tick(1.0);
  // The stored 250 is clamped to 1.
  EXPECT_DOUBLE_EQ(rig.cues[0]->getAlpha(0.5), 1.0);
}

}  // namespace
