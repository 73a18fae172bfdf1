// The Engine's audio output on the PortAudio path: the start of both audio
// instances, the stream of every media with sound, and the fill of its
// buffers on the stream's PortAudio thread. Also the audio state that other
// threads read (the interface, the ASIO channel names) and what the
// configuration and the inspectors show of it.

#include <fmt/format.h>

#include <list>
#include <mutex>
#include <utility>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "foundation/widget/widget.h"
#include "media/asio/instance.h"
#include "media/media.h"
#include "media/mm/portaudio/instance.h"
#include "platform/asio/driver_list.h"
#include "platform/audio/library_messages.h"

namespace corvane {

namespace pa = nkx::mm::portaudio;
namespace jp = nkx::jpath;

namespace {

// The configuration's "ASIO Device" choices: the Engine's driver list.
std::vector<config::e_asio_device> asioDevices(Obj& obj) {
  std::vector<config::e_asio_device> out;
  if (!obj.isType<Engine>()) return out;
  if (auto asio = static_cast<Engine&>(obj).audioAsio()) {
    for (const auto& d : asio->devices()) out.push_back({d.description, d.info});
  }
  return out;
}

}  // namespace

bool Engine::audio_Start() {
  ScopeLog scope(this, "audio_Start()");
  std::shared_ptr<pa::Instance> portaudio;
  std::shared_ptr<nkx::ASIO::Instance> asio;
  {
    std::lock_guard<std::mutex> lock(audioStateLock_);
    if (!portaudio_) portaudio_ = std::make_shared<pa::Instance>();
    if (!asio_) asio_ = std::make_shared<nkx::ASIO::Instance>();
    portaudio = portaudio_;
    asio = asio_;
  }
  // What ALSA and JACK say while PortAudio looks for devices goes to the
  // debug trace, not to stderr.
  platform::audio::routeLibraryMessages([](const char* line) { nkx::log::debugPrint("{}", line); });
  if (!portaudio->start()) return error("Cannot start audio");
  portaudio->setUserCallback([this](pa::Instance::e_ucb& record) -> int {
    // Another interface plays: the streams run on, silent.
    const AudioKind kind = audioKind();
    if (kind != AudioKind::none && kind != AudioKind::portaudio) return 0;
    return record.stream != nullptr ? audio_Callback(*record.stream, record.output, record.frames) : 0;
  });
  config::Audio::setAsioDeviceSource(&asioDevices);
  asio->setListFile(workFolder / "config" / platform::asio::kDriverListFile);
  if (asio->start()) {
    ok("ASIO Started");
    ok("{} Devices", asio->size());
  } else {
    error("Cannot start ASIO Instance");
  }
  return true;
}

int Engine::audio_Callback(pa::Stream& stream, float* output, std::uint32_t frames) {
  std::lock_guard<std::mutex> lock(audioLock);
  nkx::log::debugPrint("engine: audioCB()");
  Media* media = stream.media();
  if (media == nullptr || output == nullptr) return 0;
  // The stream was opened with the media's channel count; the audio thread
  // does not read the value tree.
  media->fillAudio(output, static_cast<int>(frames), stream.channelCount());
  return 1;
}

bool Engine::audio_AddStream(Media* media) {
  if (media == nullptr) return error("Invalid parameter");
  const std::int64_t rate = jp::getInt64(media->values(), "audio.sample-rate", 0);
  const std::int64_t channels = jp::getInt64(media->values(), "audio.channel-count", 0);
  if (rate <= 0 || channels <= 0) return error("Invalid media audio values");
  const std::shared_ptr<pa::Instance> portaudio = audioPortAudio();
  // Opened and started outside the audio lock, which the stream's callback
  // takes; the stream enters the list only once it runs.
  pa::Stream* stream = portaudio ? portaudio->openStream(media, static_cast<double>(rate),
                                                         static_cast<int>(channels), 0.0)
                                 : nullptr;
  if (stream == nullptr) {
    // No PortAudio stream, but the ASIO mix takes its media from this list:
    // a machine without a default output device (or one that refuses the
    // media's channels) still hears the media through its ASIO driver.
    if (portaudio) portaudio->addRecord(media, static_cast<double>(rate), static_cast<int>(channels));
    return error("Cannot add stream to audio list");
  }
  if (!stream->isRunning()) portaudio->startStream(*stream);
  return true;
}

bool Engine::audio_RemoveStream(Media* media) {
  const std::shared_ptr<pa::Instance> portaudio = audioPortAudio();
  if (portaudio == nullptr || media == nullptr) return false;
  std::unique_ptr<pa::Stream> gone;
  {
    // No fill of the media is under way while it leaves the list.
    std::lock_guard<std::mutex> lock(audioLock);
    gone = portaudio->detachStream(media);
  }
  if (!gone) return false;
  // Stopping waits for the stream's callback, which may be waiting for the
  // audio lock: it is released by now.
  portaudio->closeStream(std::move(gone));
  return true;
}

void Engine::audio_Stop() {
  audio_ASIO_StopInstance();
  const std::shared_ptr<pa::Instance> portaudio = audioPortAudio();
  if (portaudio == nullptr) return;
  std::list<std::unique_ptr<pa::Stream>> gone;
  {
    std::lock_guard<std::mutex> lock(audioLock);
    gone = portaudio->detachAll();
  }
  for (auto& stream : gone) portaudio->closeStream(std::move(stream));
}

// ---- state other threads read ------------------------------------------------

std::string Engine::getAudioInterface() const {
  std::lock_guard<std::mutex> lock(audioStateLock_);
  return audioInterface_;
}

void Engine::setAudioInterface(const std::string& name) {
  std::lock_guard<std::mutex> lock(audioStateLock_);
  audioInterface_ = name;
  audioKind_.store(name.empty()          ? AudioKind::none
                   : name == "portaudio" ? AudioKind::portaudio
                   : name == "asio"      ? AudioKind::asio
                                         : AudioKind::other);
}

std::vector<std::string> Engine::getAsioChannelNames() const {
  std::lock_guard<std::mutex> lock(audioStateLock_);
  return asioChannelNames_;
}

void Engine::setAsioChannelNames(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(audioStateLock_);
  asioChannelNames_ = std::move(names);
}

std::shared_ptr<pa::Instance> Engine::audioPortAudio() const {
  std::lock_guard<std::mutex> lock(audioStateLock_);
  return portaudio_;
}

std::shared_ptr<nkx::ASIO::Instance> Engine::audioAsio() const {
  std::lock_guard<std::mutex> lock(audioStateLock_);
  return asio_;
}

json Engine::audio_FirstChannelSelect() const {
  if (audioKind() != AudioKind::asio) return json();
  json select = widget::fromText(R"({"type": "select", "path": "audio.first-ch",
      "label": "First Ch", "options": []})");
  widget::addOption(select, 0, "Default");
  int n = 1;
  for (const std::string& name : getAsioChannelNames()) {
    widget::addOption(select, n, fmt::format("CH{:02d} {}", n, name));
    ++n;
  }
  return select;
}

}  // namespace corvane
