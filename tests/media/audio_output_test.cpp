// The PortAudio output of the Engine against ALSA's null device: a stream
// per media from load to unload, media added and removed while the stream
// callbacks run, silence while another interface plays, and a machine
// without any output device.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <portaudio.h>

#include <string>
#include <vector>

#include "audio_engine_fixture.h"
#include "media/asio/driver.h"
#include "media/mm/portaudio/instance.h"
#include "support/hang_guard.h"

namespace corvane {
namespace {

namespace pa = nkx::mm::portaudio;
using test::AudioEngine;

bool anyErrorSince(const test::EngineSandbox& box, std::size_t from) {
  const std::vector<std::string> lines = box.lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find("[ERROR]") != std::string::npos) return true;
  }
  return false;
}

TEST(AudioOutput, AStreamPerMediaFromLoadToUnload) {
  test::HangGuard guard("audio streams");
  AudioEngine rig;
  ASSERT_TRUE(rig.started);
  ASSERT_NE(Pa_GetDefaultOutputDevice(), paNoDevice) << "ALSA's null device is not there";
  const std::size_t before = rig.box.lines().size();
  Media* stereo = rig.addMedia("stereo", {0.5f, 0.5f});
  Media* six = rig.addMedia("six", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  EXPECT_FALSE(anyErrorSince(rig.box, before)) << "a media with audio loads without an error";
  EXPECT_TRUE(rig.box.logged("openStream(1000,2,0,0,-1)"));
  const auto portaudio = rig.engine->audioPortAudio();
  ASSERT_EQ(portaudio->streamCount(), 2u);
  pa::Stream* s = portaudio->findStream(six);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->channelCount(), 6);
  EXPECT_DOUBLE_EQ(s->sampleRate(), 1000.0);
  EXPECT_TRUE(s->isRunning());
  EXPECT_TRUE(test::waitUntil([&] { return s->callbackCount() > 10; }));

  rig.removeMedia(six);
  EXPECT_EQ(portaudio->streamCount(), 1u);
  EXPECT_EQ(portaudio->findStream(six), nullptr);
  // A media without a stream has nothing to remove.
  EXPECT_FALSE(rig.engine->audio_RemoveStream(six));
  EXPECT_TRUE(stereo->unload());
  EXPECT_EQ(portaudio->streamCount(), 0u);
}

// Two media added and removed 100 times while their streams' callbacks
// fill from them.
TEST(AudioOutput, AddAndRemoveWhileCallbacksRun) {
  test::HangGuard guard("audio add and remove", std::chrono::seconds(240));
  AudioEngine rig;
  ASSERT_TRUE(rig.started);
  const auto portaudio = rig.engine->audioPortAudio();
  for (int round = 0; round < 100; ++round) {
    Media* a = rig.addMedia("a", {0.25f, -0.25f});
    Media* b = rig.addMedia("b", {0.5f});
    pa::Stream* sa = portaudio->findStream(a);
    pa::Stream* sb = portaudio->findStream(b);
    ASSERT_NE(sa, nullptr) << "round " << round;
    ASSERT_NE(sb, nullptr) << "round " << round;
    ASSERT_TRUE(test::waitUntil([&] { return sa->callbackCount() > 2 && sb->callbackCount() > 2; }))
        << "round " << round;
    // The media's audio moves on: the callbacks fill from it.
    if (round == 0) {
      ASSERT_TRUE(test::waitUntil([&] { return a->audioPosition() > 0.0; }));
    }
    rig.removeMedia(round % 2 == 0 ? a : b);
    rig.removeMedia(round % 2 == 0 ? b : a);
    ASSERT_EQ(portaudio->streamCount(), 0u) << "round " << round;
  }
}

// Another interface plays: every stream runs on and outputs silence, so
// the media's audio does not move; before the first check it plays.
TEST(AudioOutput, SilentWhileAnotherInterfacePlays) {
  test::HangGuard guard("audio interface");
  AudioEngine rig;
  Media* m = rig.addMedia("m", {0.5f, 0.5f});
  pa::Stream* s = rig.engine->audioPortAudio()->findStream(m);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(rig.engine->getAudioInterface(), "");
  ASSERT_TRUE(test::waitUntil([&] { return m->audioPosition() > 0.01; }));

  rig.engine->setAudioInterface("asio");
  // A callback in progress may still finish: wait for some more first.
  const std::uint64_t seen = s->callbackCount();
  ASSERT_TRUE(test::waitUntil([&] { return s->callbackCount() > seen + 10; }));
  const double held = m->audioPosition();
  const std::uint64_t later = s->callbackCount();
  ASSERT_TRUE(test::waitUntil([&] { return s->callbackCount() > later + 1000; }));
  EXPECT_EQ(m->audioPosition(), held);

  rig.engine->setAudioInterface("portaudio");
  EXPECT_TRUE(test::waitUntil([&] { return m->audioPosition() > held; }));
}

// An Engine destroyed while its media still play: the ASIO driver's clock
// and the PortAudio streams stop before the media go, so no audio thread
// fills from a media being destroyed.
TEST(AudioOutput, DestroyedWhileTheAudioThreadsRun) {
  test::HangGuard guard("audio teardown");
  AudioEngine rig({test::nullEntry("Null")});
  ASSERT_TRUE(rig.started);
  rig.configure("asio", "Null");
  nkx::ASIO::Driver* d = rig.engine->asioDriver;
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->isStarted());
  Media* a = rig.addMedia("a", {0.25f, 0.25f});
  rig.addMedia("b", {0.5f});
  const auto portaudio = rig.engine->audioPortAudio();
  ASSERT_EQ(portaudio->streamCount(), 2u);
  pa::Stream* s = portaudio->findStream(a);
  ASSERT_NE(s, nullptr);
  // Both audio threads reach the media: only the driver's mix moves their
  // audio while "asio" plays, and the streams ask for buffers meanwhile.
  ASSERT_TRUE(test::waitUntil([&] { return a->audioPosition() > 0.0; }));
  ASSERT_TRUE(test::waitUntil([&] { return s->callbackCount() > 2; }));
  rig.engine.reset();
  // The streams were closed by the Engine, not left to the Instance.
  EXPECT_EQ(portaudio->streamCount(), 0u);
}

TEST(AudioOutput, Refusals) {
  AudioEngine rig;
  EXPECT_FALSE(rig.engine->audio_AddStream(nullptr));
  EXPECT_TRUE(rig.box.logged("[ERROR] Invalid parameter"));
  // A media without sound gets no stream.
  auto* silent = rig.engine->addChild<test::AvTestMedia>("silent");
  ASSERT_TRUE(silent->load(L"synthetic:2", {{"channels", 0}}));
  EXPECT_FALSE(rig.engine->audio_AddStream(silent));
  EXPECT_TRUE(rig.box.logged("[ERROR] Invalid media audio values"));
  nkx::jpath::set(silent->values(), "audio.channel-count", 2);
  nkx::jpath::set(silent->values(), "audio.sample-rate", 0);
  EXPECT_FALSE(rig.engine->audio_AddStream(silent));
  EXPECT_EQ(rig.engine->audioPortAudio()->streamCount(), 0u);
  EXPECT_FALSE(rig.engine->audio_RemoveStream(silent));
  // More channels than the device takes: PortAudio says why.
  auto* wide = rig.engine->addChild<test::AvTestMedia>("wide");
  ASSERT_TRUE(wide->load(L"synthetic:2", {{"channels", 200}}));
  EXPECT_TRUE(rig.box.logged("[ERROR] nkx::mm::portaudio::Instance : Pa_OpenStream (err=Invalid number of channels)"));
  ASSERT_NE(rig.engine->audioPortAudio()->findStream(wide), nullptr);
  EXPECT_FALSE(rig.engine->audioPortAudio()->findStream(wide)->isOpen());
  EXPECT_TRUE(wide->unload());
  // A second start.
  EXPECT_FALSE(rig.engine->audio_Start());
  EXPECT_TRUE(rig.box.logged("[ERROR] nkx::mm::portaudio::Instance : Already initialized"));
  EXPECT_TRUE(rig.box.logged("[ERROR] Cannot start audio"));
}

// Without an output device the stream cannot open; the media loads anyway,
// listed without a PortAudio stream (for the ASIO mix), once.
TEST(AudioOutput, NoDeviceStillLoads) {
  AudioEngine rig({}, false);
  ASSERT_TRUE(rig.started);
  if (Pa_GetDefaultOutputDevice() != paNoDevice) GTEST_SKIP() << "this machine has a sound device";
  auto* m = rig.engine->addChild<test::AvTestMedia>("m");
  EXPECT_TRUE(m->load(L"synthetic:2", {{"channels", 2}}));
  EXPECT_TRUE(rig.box.logged("[ERROR] nkx::mm::portaudio::Instance : Error: No default output device"));
  EXPECT_TRUE(rig.box.logged("[ERROR] Cannot add stream to audio list"));
  const auto portaudio = rig.engine->audioPortAudio();
  ASSERT_EQ(portaudio->streamCount(), 1u);
  pa::Stream* record = portaudio->findStream(m);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->isOpen());
  EXPECT_FALSE(record->isRunning());
  EXPECT_FALSE(rig.engine->audio_AddStream(m));
  EXPECT_EQ(portaudio->streamCount(), 1u);
  EXPECT_TRUE(m->unload());
  EXPECT_EQ(portaudio->streamCount(), 0u);
  // Destroyed without an unload, a media still leaves the list.
  auto* n = rig.engine->addChild<test::AvTestMedia>("n");
  EXPECT_TRUE(n->load(L"synthetic:2", {{"channels", 2}}));
  EXPECT_EQ(portaudio->streamCount(), 1u);
  rig.engine->takeChild(n).reset();
  EXPECT_EQ(portaudio->streamCount(), 0u);
}

}  // namespace
}  // namespace corvane
