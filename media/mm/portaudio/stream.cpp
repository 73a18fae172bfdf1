#include "media/mm/portaudio/stream.h"

#include <algorithm>

#include "media/mm/portaudio/instance.h"

namespace nkx::mm::portaudio {

Stream::Stream(Instance* instance, double sampleRate, int channels)
    : instance_(instance), sampleRate_(sampleRate), channels_(channels) {}

Stream::~Stream() {
  // Normally closed by the Instance; a stream that is still open is ended
  // here, without its callback waiting on anything of ours.
  if (handle_ != nullptr) {
    media_.store(nullptr);
    if (isRunning()) Pa_StopStream(handle_);
    Pa_CloseStream(handle_);
  }
}

int Stream::callback(const void* input, void* output, unsigned long frames,
                     const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* user) {
  auto* stream = static_cast<Stream*>(user);
  if (stream == nullptr) return paContinue;
  stream->callbacks_.fetch_add(1, std::memory_order_relaxed);
  auto* out = static_cast<float*>(output);
  if (const Instance::UserCallback* cb = stream->instance_->userCallback()) {
    Instance::e_ucb record{nullptr, stream, input, out, static_cast<std::uint32_t>(frames), time, status};
    if ((*cb)(record) != 0) return paContinue;
  }
  if (out != nullptr) std::fill(out, out + frames * static_cast<unsigned long>(stream->channels_), 0.0f);
  return paContinue;
}

}  // namespace nkx::mm::portaudio
