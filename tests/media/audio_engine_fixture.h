#pragma once

// An Engine with its audio started (audio_Start, without the rest of
// create) on a sandbox work folder: ALSA's null device as PortAudio's
// output, an optional ASIO driver list, and media whose audio is constant
// levels.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "asio_fixture.h"
#include "av_test_media.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "support/alsa_null_home.h"
#include "support/engine_sandbox.h"

namespace corvane::test {

struct AudioEngine {
  explicit AudioEngine(std::initializer_list<nlohmann::json> drivers = {}, bool withDevice = true)
      : home(withDevice) {
    if (drivers.size() > 0) writeDriverList(box.work, std::vector<nlohmann::json>(drivers));
    engine = std::make_unique<Engine>("engine", box.work, box.documents);
    started = engine->audio_Start();
  }

  // Sets "interface" and "asio-device" and runs the audio check once.
  void configure(const std::string& interface, const std::string& device) {
    config::Audio* audio = getConfig(engine.get())->getAudio();
    ASSERT_TRUE(audio->setValues({{"interface", interface}, {"asio-device", device}}));
    engine->audio_CheckConfig();
  }

  // A looping, playing media of the Engine whose channel i holds levels[i]
  // for its first two seconds (1000 samples a second).
  AvTestMedia* addMedia(const std::string& name, const std::vector<float>& levels, int firstChannel = 0) {
    auto* m = engine->addChild<AvTestMedia>(name);
    const int channels = static_cast<int>(levels.size());
    EXPECT_TRUE(m->load(L"synthetic:2", {{"channels", channels}, {"time", {{"loop", true}}}}));
    nkx::jpath::set(m->values(), "audio.first-ch", firstChannel);
    for (int k = 0; k < 20; ++k) m->placeLevels(k / 10.0, (k + 1) / 10.0, 100, levels);
    m->update(0.0);
    m->setPlayingFlag(true);
    m->postAudioPosition(0.0);
    return m;
  }
  // Unloads a media and destroys it.
  void removeMedia(Media* m) {
    m->unload();
    engine->takeChild(m).reset();
  }

  AlsaNullHome home;
  EngineSandbox box;
  std::unique_ptr<Engine> engine;
  bool started = false;
};

}  // namespace corvane::test
