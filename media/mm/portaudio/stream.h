#pragma once

// nkx::mm::portaudio::Stream: one PortAudio output stream on the default
// output device, interleaved 32-bit float, playing one media. Made, started,
// stopped and closed by its Instance (instance.h); PortAudio's thread of the
// stream runs callback().

#include <atomic>
#include <cstdint>

#include <portaudio.h>

#include "foundation/nkx/log.h"

namespace corvane {
class Media;
}

namespace nkx::mm::portaudio {

class Instance;

class Stream : public nkx::log::Obj {
 public:
  static constexpr std::uint32_t kRunning = 1u;

  Stream(Instance* instance, double sampleRate, int channels);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const char* className() const override { return "nkx::mm::portaudio::Stream"; }

  Instance* instance() const { return instance_; }
  double sampleRate() const { return sampleRate_; }
  int channelCount() const { return channels_; }
  bool isOpen() const { return handle_ != nullptr; }
  bool isRunning() const { return (flags_.load() & kRunning) != 0; }
  // The media whose audio the stream plays; null once it is taken away.
  corvane::Media* media() const { return media_.load(); }
  void setMedia(corvane::Media* media) { media_.store(media); }
  // Buffers PortAudio asked for so far.
  std::uint64_t callbackCount() const { return callbacks_.load(); }

  // PortAudio's stream callback; the user data is the Stream.
  static int callback(const void* input, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* user);

 private:
  friend class Instance;

  Instance* instance_;
  PaStreamParameters params_ = {};
  PaStream* handle_ = nullptr;
  double sampleRate_;
  int channels_;
  std::atomic<std::uint32_t> flags_{0};
  std::atomic<corvane::Media*> media_{nullptr};
  std::atomic<std::uint64_t> callbacks_{0};
};

}  // namespace nkx::mm::portaudio
