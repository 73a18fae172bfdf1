// The Engine's ASIO output on the stepped driver: the mix of the media that
// have a PortAudio stream, the mapping of their channels onto 8 outputs,
// the audio device check step by step, and what the configuration and the
// inspectors show of it. PortAudio plays into ALSA's null device meanwhile.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <portaudio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio_engine_fixture.h"
#include "media/asio/driver.h"
#include "media/asio/instance.h"
#include "media/mm/portaudio/instance.h"
#include "support/hang_guard.h"

namespace corvane {
namespace {

namespace pa = corvane::platform::asio;
using test::AudioEngine;
using test::steppedEntry;

// These tests drive an Engine built by AudioEngine with the stepped driver, whose step() runs one
// buffer switch on demand, so the outputs can be read at a fixed moment. kEight gives that driver
// 2 inputs, 8 outputs and 64-frame buffers. MixTable and ColumnMappingOnEightOutputs read back
// each output channel after a step. DeviceCheckSequence walks a list of configure() calls and
// checks, after each one, the new log lines, the one running driver and the media layout. The
// remaining tests check the asio-device options, a machine without a PortAudio device, and a
// sandbox without a driver list.
const json kEight = {{"inputs", 2}, {"outputs", 8}, {"buffer-size", 64}};

// The samples output k received in the last switch.
std::vector<float> output(nkx::ASIO::Driver& d, int k) {
  // outputs() is indexed by output number; the channel holds the frames of the most recent switch.
  const nkx::ASIO::Channel& ch = *d.outputs()[static_cast<std::size_t>(k)];
  return std::vector<float>(ch.samples(), ch.samples() + ch.frames);
}

TEST(AsioOutput, MixTable) {
  test::HangGuard guard("asio mix");
  struct Case {
    const char* name;
    float a;
    float b;
    // The expected level on outputs 0 and 1. It is not the plain sum: two halves give 0.9375, not
    // 1.0.
    float mixed;
  };
  const Case cases[] = {
      {"full scale twice stays full scale", 1.0f, 1.0f, 1.0f},
      {"two halves", 0.5f, 0.5f, 0.9375f},
      {"a half and its opposite", 0.5f, -0.5f, -0.0625f},
      {"one alone", 0.25f, 0.0f, 0.25f},
  };
  AudioEngine rig({steppedEntry("Stepped 8", kEight)});
  ASSERT_TRUE(rig.started);
  rig.configure("asio", "Stepped 8");
  nkx::ASIO::Driver* d = rig.engine->asioDriver;
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->isStarted());
  // latest() is taken once here; every case steps this same driver.
  pa::SteppedDriver* stepped = pa::SteppedDriver::latest();
  ASSERT_NE(stepped, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Media* a = rig.addMedia("a", {c.a, c.a});
    Media* b = rig.addMedia("b", {c.b, c.b});
    // Both media must have a PortAudio stream before stepping, or they are not in the mix.
    ASSERT_EQ(rig.engine->audioPortAudio()->streamCount(), 2u);
    ASSERT_TRUE(stepped->step());
    for (int k = 0; k < 2; ++k) {
      for (float v : output(*d, k)) ASSERT_FLOAT_EQ(v, c.mixed) << "output " << k;
    }
    for (int k = 2; k < 8; ++k) {
      for (float v : output(*d, k)) ASSERT_EQ(v, 0.0f) << "output " << k;
    }
    // What the driver was given, in its own numbers.
    const auto* out0 = static_cast<const std::int32_t*>(stepped->buffer(false, 0, stepped->lastHalf()));
    // The int32 sample is the mixed level, capped at 0.99, times 2^31. Full scale 1.0 × 2^31 would
    // not fit in an int32, so the cap gives about 2.126e9 instead.
    EXPECT_EQ(out0[0], static_cast<std::int32_t>(std::min(c.mixed, 0.99f) * 2147483648.0f));
    // Removing both media makes the next case start again with exactly two streams.
    rig.removeMedia(a);
    rig.removeMedia(b);
  }
  // Without streams the mix is silence.
  ASSERT_TRUE(stepped->step());
  for (float v : output(*d, 0)) ASSERT_EQ(v, 0.0f);
}

// Each media is filled as 8 interleaved channels, its own channels where
// its first channel puts them; output k is column k of the mix.
TEST(AsioOutput, ColumnMappingOnEightOutputs) {
  test::HangGuard guard("asio columns");
  AudioEngine rig({steppedEntry("Stepped 8", kEight)});
  rig.configure("asio", "Stepped 8");
  nkx::ASIO::Driver* d = rig.engine->asioDriver;
  ASSERT_NE(d, nullptr);
  rig.addMedia("front", {0.1f, 0.2f});             // first channel: outputs 0, 1
  rig.addMedia("rear", {0.3f, 0.4f}, 3);           // "audio.first-ch" 3: outputs 2, 3
  rig.addMedia("wide", {0.05f, 0.0f, 0.6f}, 6);    // outputs 5, 6, 7
  pa::SteppedDriver* stepped = pa::SteppedDriver::latest();
  ASSERT_TRUE(stepped->step());
  // Output 4 is covered by no media; output 6 is wide's second channel, which is 0.0.
  const float expected[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 0.05f, 0.0f, 0.6f};
  for (int k = 0; k < 8; ++k) {
    const std::vector<float> got = output(*d, k);
    ASSERT_EQ(got.size(), 64u);
    for (float v : got) ASSERT_FLOAT_EQ(v, expected[k]) << "output " << k;
    const nkx::ASIO::Channel& ch = *d->outputs()[static_cast<std::size_t>(k)];
    // After one step, each output channel was called exactly once for its 64 frames.
    EXPECT_EQ(ch.callbackCount, 1u);
    EXPECT_EQ(ch.totalFrames, 64u);
  }
  ASSERT_TRUE(stepped->step());
  // The second switch starts 64 frames after the first: 64/48000 ≈ 1.33 ms, so the first switch
  // was at time 0.
  EXPECT_DOUBLE_EQ(d->outputs()[7]->time, 64.0 / 48000.0);
}

TEST(AsioOutput, DeviceCheckSequence) {
  test::HangGuard guard("audio check");
  // Stepped B has 2 outputs, so switching to it changes the channel count and the channel names.
  AudioEngine rig({steppedEntry("Stepped A", kEight), steppedEntry("Stepped B", {{"outputs", 2}})});
  ASSERT_TRUE(rig.started);
  Engine& e = *rig.engine;
  Media* media = rig.addMedia("m", {0.5f, 0.5f});
  struct Step {
    const char* name;
    const char* interface;
    const char* device;
    std::vector<std::string> logged;  // new lines, each containing the text, in order
    const char* driver;               // the running driver's description; "" none
    bool firstChannelSelect;
  };
  const Step steps[] = {
      {"portaudio at start", "portaudio", "", {"Audio Interface changed from  to portaudio"}, "", false},
      {"asio with a device nobody lists",
       "asio",
       "Missing",
       {"Audio Interface changed from portaudio to asio", "audio_ASIO_Stop()", "audio_ASIO_Start(Missing)",
        "[ERROR] No Driver found"},
       "",
       true},
      {"the same again is not retried", "asio", "Missing", {}, "", true},
      {"a listed device starts",
       "asio",
       "Stepped A",
       {"Audio ASIO Device changed from Missing to Stepped A", "[OK] Createded(Stepped A)...", "Output channels (8)",
        "0 / Output 1   dtype=2", "7 / Output 8   dtype=2", "Input channels (2)", "1 / Input 2   dtype=2"},
       "Stepped A",
       true},
      {"away from asio the driver runs on", "portaudio", "Stepped A",
       {"Audio Interface changed from asio to portaudio"}, "Stepped A", false},
      {"a device change under portaudio is only recorded", "portaudio", "Stepped B",
       {"Audio ASIO Device changed from Stepped A to Stepped B"}, "Stepped A", false},
      {"back to asio with the recorded device",
       "asio",
       "Stepped B",
       {"Audio Interface changed from portaudio to asio", "audio_ASIO_Stop()", "audio_ASIO_Start(Stepped B)",
        "Output channels (2)"},
       "Stepped B",
       true},
  };
  nkx::ASIO::Driver* a = e.audioAsio()->find("Stepped A");
  ASSERT_NE(a, nullptr);
  pa::SteppedDriver* steppedA = nullptr;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Only lines added by this step's configure() are checked.
    const std::size_t before = rig.box.lines().size();
    rig.configure(s.interface, s.device);
    const std::vector<std::string> lines = rig.box.lines();
    std::size_t at = before;
    for (const std::string& text : s.logged) {
      while (at < lines.size() && lines[at].find(text) == std::string::npos) ++at;
      EXPECT_LT(at, lines.size()) << "missing, or out of order: " << text;
    }
    // Counting "changed from" lines finds change messages the step did not expect. For example,
    // the repeated "Missing" step must log none.
    std::size_t changes = 0;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].find("changed from") != std::string::npos) ++changes;
    }
    EXPECT_EQ(changes, static_cast<std::size_t>(std::count_if(s.logged.begin(), s.logged.end(), [](const std::string& t) {
                return t.find("changed from") != std::string::npos;
              })));
    EXPECT_EQ(e.getAudioInterface(), s.interface);
    // The device is recorded under portaudio as well, which the later "back to asio" step relies
    // on.
    EXPECT_EQ(e.asioDevice, s.device);
    const std::string running = e.asioDriver != nullptr && e.asioDriver->isStarted() ? e.asioDriver->description() : "";
    EXPECT_EQ(running, s.driver);
    // Only the current driver runs.
    for (std::size_t i = 0; i < e.audioAsio()->size(); ++i) {
      nkx::ASIO::Driver* d = e.audioAsio()->at(i);
      // With s.driver "" no driver may be running.
      EXPECT_EQ(d->isStarted(), d->description() == s.driver) << d->description();
    }
    const json layout = media->getLayout();
    const std::string text = layout.dump();
    // The "First Ch" field is shown only while the interface is asio.
    EXPECT_EQ(text.find("First Ch") != std::string::npos, s.firstChannelSelect);
    if (std::string(s.name) == "a listed device starts") {
      // Taken at this step, when latest() is Stepped A's driver, so later steps can still step it
      // after B is created.
      steppedA = pa::SteppedDriver::latest();
      EXPECT_NE(text.find("CH01 Output 1"), std::string::npos);
      EXPECT_NE(text.find("CH08 Output 8"), std::string::npos);
      ASSERT_TRUE(steppedA->step());
      for (float v : output(*a, 0)) ASSERT_FLOAT_EQ(v, 0.5f);
    }
    if (std::string(s.name) == "away from asio the driver runs on") {
      // Silent while PortAudio sounds.
      ASSERT_TRUE(steppedA->step());
      for (int k = 0; k < 8; ++k) {
        for (float v : output(*a, k)) ASSERT_EQ(v, 0.0f);
      }
      const auto* out = static_cast<const std::int32_t*>(steppedA->buffer(false, 0, steppedA->lastHalf()));
      EXPECT_EQ(out[0], 0);
    }
  }
  // After the last step the names come from Stepped B's 2 outputs.
  EXPECT_EQ(e.getAsioChannelNames(), (std::vector<std::string>{"Output 1", "Output 2"}));
  EXPECT_TRUE(a->isLoaded());  // stopped, not closed
  EXPECT_FALSE(a->isStarted());

  // Stopping the instance clears the current driver and empties the driver list.
  e.audio_ASIO_StopInstance();
  EXPECT_EQ(e.asioDriver, nullptr);
  EXPECT_EQ(e.audioAsio()->size(), 0u);
}

TEST(AsioOutput, ConfigurationListsTheDrivers) {
  AudioEngine rig({steppedEntry("Stepped A", kEight), steppedEntry("Broken", {{"fail", {"init"}}})});
  const json layout = getConfig(rig.engine.get())->getAudio()->getLayout();
  // The asio-device entry is the fourth; its option labels are each driver's info string, which is
  // empty for Broken because its init fails.
  ASSERT_EQ(layout.size(), 4u);
  EXPECT_EQ(layout[3]["path"], "asio-device");
  EXPECT_EQ(layout[3]["options"], json::parse(R"([{"value": "Stepped A", "label": "8Out/2In : Stepped A"},
                                                  {"value": "Broken", "label": ""}])"));
  EXPECT_TRUE(rig.box.logged("[OK] ASIO Started"));
  EXPECT_TRUE(rig.box.logged("[OK] 2 Devices"));

  // A driver whose start fails stays current but silent; one that cannot
  // be created is no current driver.
  rig.configure("asio", "Broken");
  EXPECT_TRUE(rig.box.logged("[ERROR] Cannot start driver Broken"));
  EXPECT_EQ(rig.engine->asioDriver, nullptr);
}

// No PortAudio device: the media still sound through the ASIO driver.
TEST(AsioOutput, MixWithoutAPortAudioDevice) {
  AudioEngine rig({steppedEntry("Stepped 8", kEight)}, false);
  // The skip comes after construction, because AudioEngine must first set up the home without a
  // device.
  if (Pa_GetDefaultOutputDevice() != paNoDevice) GTEST_SKIP() << "this machine has a sound device";
  rig.configure("asio", "Stepped 8");
  nkx::ASIO::Driver* d = rig.engine->asioDriver;
  ASSERT_NE(d, nullptr);
  rig.addMedia("m", {0.5f, -0.25f});
  ASSERT_TRUE(pa::SteppedDriver::latest()->step());
  // With a single media nothing is mixed, so each output carries that media's own level.
  for (float v : output(*d, 0)) ASSERT_FLOAT_EQ(v, 0.5f);
  for (float v : output(*d, 1)) ASSERT_FLOAT_EQ(v, -0.25f);
}

TEST(AsioOutput, NoDriverList) {
  // No drivers are given, so no list file is written. Audio still starts, with 0 devices and an
  // empty options list.
  AudioEngine rig;
  EXPECT_TRUE(rig.started);
  EXPECT_TRUE(rig.box.logged("[ERROR] nkx::ASIO::Instance : Cannot get ASIO key"));
  EXPECT_TRUE(rig.box.logged("[OK] 0 Devices"));
  const json layout = getConfig(rig.engine.get())->getAudio()->getLayout();
  EXPECT_EQ(layout[3]["options"], json::array());
}

}  // namespace
}  // namespace corvane
