// The Engine's ASIO path: the audio device check of every main-loop turn,
// starting and stopping the chosen driver, and the mix of every media into
// the driver's outputs on its buffer switch.

#include <algorithm>
#include <mutex>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "foundation/nkx/log.h"
#include "media/asio/instance.h"
#include "media/audio/asio_mix.h"
#include "media/media.h"
#include "media/mm/portaudio/instance.h"

namespace corvane {

using nkx::ASIO::Driver;

void Engine::audio_CheckConfig() {
  std::string i;
  std::string d;
  if (Config* config = getConfig(this)) {
    if (config::Audio* audio = config->getAudio()) {
      i = audio->getString("interface", "");
      d = audio->getString("asio-device", "");
    }
  }
  const std::string current = getAudioInterface();
  if (i != current) {
    log("Audio Interface changed from {} to {}", current, i);
    setAudioInterface(i);
    if (i == "asio") {
      asioDevice = d;
      audio_ASIO_Stop();
      audio_ASIO_Start(asioDevice);
    }
  }
  if (d != asioDevice) {
    log("Audio ASIO Device changed from {} to {}", asioDevice, d);
    asioDevice = d;
    if (audioKind() == AudioKind::asio) {
      audio_ASIO_Stop();
      audio_ASIO_Start(d);
    }
  }
  // A driver that asked for a resync from its own thread restarts here.
  if (auto asio = audioAsio()) asio->serviceRequests();
}

bool Engine::audio_ASIO_Start(const std::string& description) {
  ScopeLog scope(this, "audio_ASIO_Start({})", description);
  const auto asio = audioAsio();
  Driver* driver = asio ? asio->find(description) : nullptr;
  setAsioChannelNames({});
  if (driver == nullptr) return error("No Driver found");
  if (!driver->create()) {
    asioDriver = nullptr;
    error("Cannot start driver {}", description);
    return true;
  }
  ok("Createded({})...", description);
  std::vector<std::string> names;
  log("Output channels ({})", driver->outputCount());
  for (const auto& ch : driver->outputs()) {
    log("{} / {}   dtype={}", ch->number(), ch->name(), static_cast<int>(ch->info().type));
    names.push_back(ch->name());
  }
  log("Input channels ({})", driver->inputCount());
  for (const auto& ch : driver->inputs()) {
    log("{} / {}   dtype={}", ch->number(), ch->name(), static_cast<int>(ch->info().type));
  }
  setAsioChannelNames(std::move(names));

  Driver::e_buffer_sizes sizes;
  driver->getBufferSize(sizes);
  driver->createBuffers(std::min(driver->outputCount() + driver->inputCount(), Driver::kTableSize),
                        sizes.preferred);
  driver->setProcessCallback([this](nkx::ASIO::e_cb& record) { audio_ASIO_Callback(record); });
  asioDriver = driver;
  driver->start();
  return true;
}

bool Engine::audio_ASIO_Stop() {
  ScopeLog scope(this, "audio_ASIO_Stop()");
  if (asioDriver != nullptr) {
    asioDriver->stop();
    asioDriver = nullptr;
  }
  return true;
}

bool Engine::audio_ASIO_StopInstance() {
  asioDriver = nullptr;
  setAsioChannelNames({});
  if (auto asio = audioAsio()) asio->stop();
  return true;
}

void Engine::audio_ASIO_Callback(nkx::ASIO::e_cb& record) {
  nkx::ASIO::Channel* channel = record.channel;
  const int n = record.frames;
  if (channel == nullptr || record.samples == nullptr || n <= 0) return;
  if (audioKind() != AudioKind::asio) {
    if (!channel->isInput()) std::fill(record.samples, record.samples + n, 0.0f);
    return;
  }
  if (channel->isInput()) return;

  Driver* driver = channel->driver();
  const int c = driver->outputCount();
  if (c < 1) return;
  float* w1 = driver->outputWork(1);
  if (channel->number() == 0) {
    // The first output of each switch makes the mix the others copy. The
    // stream list is read under the audio lock: a stream added or removed
    // meanwhile is seen whole or not at all.
    const auto portaudio = audioPortAudio();
    std::lock_guard<std::mutex> lock(audioLock);
    nkx::log::debugPrint("engine: audioCB()");
    audio::mix(driver->outputWork(0), w1, n, c, driver->currentSampleRate(), Driver::kWorkFrames,
               [&](auto&& fill) {
      if (portaudio == nullptr) return;
      portaudio->forEachStream([&](nkx::mm::portaudio::Stream& stream) {
        // Records without an open PortAudio stream count too (addRecord).
        if (Media* media = stream.media()) fill(*media);
      });
    });
  }
  const double rate = driver->currentSampleRate();
  float* out = record.samples;
  const int k0 = channel->number();
  for (int k = 0; k < n; ++k) out[k] = w1[static_cast<std::size_t>(k0) + static_cast<std::size_t>(k) * c];
  channel->time = static_cast<double>(channel->totalFrames) / (rate > 0.0 ? rate : 1.0);
  channel->callbackCount += 1;
  channel->totalFrames += static_cast<std::uint64_t>(n);
}

}  // namespace corvane
