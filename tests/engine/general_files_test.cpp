// The player's handlers on everyday files: a project naming an H.264 movie,
// a WAV and an MP3 opens all three through the general file handler, and a
// media's "audio.external-file" plays through an overlay of that handler.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "media/media_manager.h"
#include "project/project.h"
#include "support/ffmpeg_tsan_suppressions.h"
#include "support/hang_guard.h"
#include "support/movie_fixtures.h"
#include "tests/project/project_fixture.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using nkx::mm::Frame;

// Type text of the general file handler's media; every opened file, and the audio overlay, must
// report it.
constexpr const char* kGeneralMedia = "class corvane::mh::medialooks::Media";

// test::makeMovie makes the file from the listed ffmpeg arguments: 1 s of a 128x72, 25 fps test
// pattern with a 440 Hz stereo AAC tone. An empty path means it could not be made, and
// test::movieError holds the reason.
std::filesystem::path h264Movie() {
  return test::makeMovie("general-h264.mp4",
                         {"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2"});
}
// 1 s of 330 Hz mono 16-bit PCM at 44100 Hz.
std::filesystem::path wavFile() {
  return test::makeMovie("general-sine.wav", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100",
                                              "-t", "1", "-c:a", "pcm_s16le", "-ac", "1"});
}
// 1 s of 550 Hz stereo MP3 at 44100 Hz and 128 kbit/s.
std::filesystem::path mp3File() {
  return test::makeMovie("general-sine.mp3", {"-f", "lavfi", "-i", "sine=frequency=550:sample_rate=44100",
                                              "-t", "1", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"});
}

// An Engine with the player's handlers, started as the GL thread's start-up does.
struct PlayerHandlers {
  // Both manager groups are added before registerHandlers runs. Each MediaManager found at any
  // depth under "media-manager" is then started.
  PlayerHandlers() : base(test::single(), false) {
    media = base.engine.addChild<Group>("media-manager");
    base.engine.addChild<Group>("target-manager");
    base.engine.registerHandlers();
    for (MediaManager* m : media->getChildren<MediaManager>(true)) m->start();
  }
  // The overlay factory is a static Media setting, so it is cleared here to keep it out of later
  // tests.
  ~PlayerHandlers() { Media::setOverlayFactory(nullptr); }
  test::ProjectFixture base;
  Obj* media = nullptr;
};

// Builds one saved media entry. _type selects the general handler, and _varname comes from the
// uid; uid 21 gives "media21".
json savedMedia(const std::filesystem::path& file, std::int64_t uid) {
  return {{"_base-type", "class corvane::Media"},
          {"_type", kGeneralMedia},
          {"_class", "media"},
          {"_uid", uid},
          {"_varname", "media" + std::to_string(uid)},
          {"elements", json::array()},
          {"values", {{"source-file", file.string()}}}};
}

// Three files are saved as media of one track in one timeline and loaded through
// Project::fromJson. The test checks what the handler filled in: width 0 for the audio-only files,
// channel count, sample rate and about 1 s of duration. It also checks that each worker decodes
// audio near the requested time.
TEST(GeneralFiles, AProjectOpensAnH264MovieAWavAndAnMp3) {
  struct Case {
    const char* name;
    std::filesystem::path file;
    int width;
    int channels;
    int rate;
  };
  const Case cases[] = {
      {"H.264 movie with AAC", h264Movie(), 128, 2, 48000},
      {"WAV", wavFile(), 0, 1, 44100},
      {"MP3", mp3File(), 0, 2, 44100},
  };
  // Stops before any engine work when ffmpeg could not make a file.
  for (const Case& c : cases) ASSERT_FALSE(c.file.empty()) << c.name << ": " << test::movieError();
  test::HangGuard guard("a project of three general files");
  PlayerHandlers player;

  json track = {{"_base-type", "class corvane::project::Track"},
                {"_type", "class corvane::project::Track"},
                {"_class", "track"},
                {"_uid", 20},
                {"_varname", "track1"},
                {"elements", json::array()},
                {"values", json::object()}};
  // Uids 21, 22 and 23 follow the order of cases. The check below pairs opened[i] with cases[i],
  // so it relies on getChildren(true) returning the media in that same order.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    track["elements"].push_back(savedMedia(cases[i].file, 21 + static_cast<std::int64_t>(i)));
  }
  const json doc = {{"_base-type", "class corvane::Obj"},
                    {"_type", "class corvane::Project"},
                    {"_class", "project"},
                    {"_uid", 5},
                    {"_varname", "project"},
                    {"elements",
                     {{{"_base-type", "class corvane::project::Composition"},
                       {"_type", "class corvane::project::Timeline"},
                       {"_class", "timeline"},
                       {"_uid", 10},
                       {"_varname", "timeline1"},
                       {"elements", {track}},
                       {"values", json::object()}}}},
                    {"values", json::object()}};
  Project* project = player.base.project;
  project->fromJson(doc);

  std::vector<Media*> opened;
  // Collects every media at any depth of the project tree; exactly one is expected per file.
  for (Obj* o : project->getChildren(true)) {
    if (Engine::isMedia(*o)) opened.push_back(static_cast<Media*>(o));
  }
  ASSERT_EQ(opened.size(), std::size(cases));
  for (std::size_t i = 0; i < opened.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Media* m = opened[i];
    EXPECT_STREQ(m->typeName(), kGeneralMedia);
    EXPECT_EQ(m->uid(), 21 + static_cast<std::int64_t>(i));
    EXPECT_EQ(jp::getString(m->values(), "name", ""), c.file.filename().string());
    EXPECT_EQ(jp::getInt(m->values(), "video.width"), c.width);
    EXPECT_EQ(jp::getInt(m->values(), "audio.channel-count"), c.channels);
    EXPECT_EQ(jp::getInt(m->values(), "audio.sample-rate"), c.rate);
    EXPECT_NEAR(jp::getDouble(m->values(), "source.duration", 0.0), 1.0, 0.1);
    // Started by the load: its worker decodes what a composition asks for.
    ASSERT_TRUE(test::waitUntil([m] { return m->workerAlive(); }));
    // After this request, the test waits for a ready audio frame at 0.55 s in the media's own
    // ring.
    m->setRequests({{0.5, 0.1}});
    EXPECT_TRUE(test::waitUntil(
        [m] { return m->audioRing().findAt(0.55, Frame::kReady) != nullptr; }))
        << "no sound decoded at 0.55 s";
  }
  for (Media* m : opened) m->stop(false);
}

// A movie loaded with "audio.external-file" gets, once started, a linked media named
// "audio-overlay" from the same general handler. The overlay reports the WAV's single channel, and
// a request made on the movie fills the overlay's audio ring.
TEST(GeneralFiles, TheExternalAudioFilePlaysThroughAnOverlay) {
  const std::filesystem::path movie = h264Movie();
  const std::filesystem::path wav = wavFile();
  ASSERT_FALSE(movie.empty() || wav.empty()) << test::movieError();
  test::HangGuard guard("an audio overlay");
  PlayerHandlers player;
  Obj* owner = player.base.project->addChild<Group>("track");

  // The path is passed as a wide string converted from UTF-8. The json holds the values given to
  // the new media, and owner becomes its parent.
  Media* m = player.base.engine.loadMediaByPath(
      nkx::str::fromUtf8(movie.string()), json{{"audio", {{"external-file", wav.string()}}}}, owner, -1);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->start());
  ASSERT_TRUE(test::waitUntil([m] { return m->linkedMedia() != nullptr; }));
  Media* overlay = m->linkedMedia();
  EXPECT_STREQ(overlay->typeName(), kGeneralMedia);
  EXPECT_EQ(overlay->name(), "audio-overlay");
  EXPECT_EQ(jp::getInt(overlay->values(), "audio.channel-count"), 1);
  m->setRequests({{0.2, 0.1}});
  EXPECT_TRUE(test::waitUntil(
      [overlay] { return overlay->audioRing().findAt(0.25, Frame::kReady) != nullptr; }));
  m->stop(false);
}

}  // namespace
}  // namespace corvane
