#pragma once

// A synthetic media that also decodes sound: with "channels" above 0 its
// worker fills 0.1 s audio frames of 100 samples (1000 Hz) for its requests
// before the video frames. Sample j of channel i at source second t holds
// rampValue(round(t * 1000) + j, i), a ramp that restarts with the source,
// so a test can tell every sample's origin. Tests may also place frames of
// their own in the audio ring and set the playing flag without a worker.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "synthetic_media.h"

namespace corvane::test {

class AvTestMedia : public SyntheticMedia {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::AvTestMedia", "class corvane::Media")
  static constexpr int kRate = 1000;
  static constexpr int kFrameSamples = 100;

  using SyntheticMedia::SyntheticMedia;
  ~AvTestMedia() override { stopWorker(); }

  static float rampValue(std::int64_t index, int channel) {
    return static_cast<float>(index) + static_cast<float>(channel) * 10000.0f;
  }

  int decode(e_request& request) override {
    const int n = channelCount();
    if (n > 0 && !audioRing().empty()) {
      const double frameSeconds = static_cast<double>(kFrameSamples) / kRate;
      const auto first = static_cast<std::int64_t>(std::floor(request.start / frameSeconds + 1e-9));
      const auto last =
          static_cast<std::int64_t>(std::ceil((request.start + request.length) / frameSeconds - 1e-9));
      for (std::int64_t k = first; k < last; ++k) {
        const double t0 = k * frameSeconds;
        if (audioRing().findAt(t0 + frameSeconds / 2, nkx::mm::Frame::kTaken) != nullptr) continue;
        nkx::mm::Frame* frame = audioRing().takeFree();
        if (frame == nullptr) return 1;
        fillRamp(*frame, k * kFrameSamples, kFrameSamples, n);
        const double source = sourceSeconds();
        const double loopOffset = std::floor(request.unwrapped / source) * source;
        audioRing().publish(*frame, t0, (k + 1) * frameSeconds, loopOffset);
        return 1;
      }
    }
    return SyntheticMedia::decode(request);
  }

  // Puts a ready frame [t0, t1) into the audio ring: `samples` sample
  // frames claimed, `stored` actually in the data (-1: the same).
  nkx::mm::Frame* placeAudio(double t0, double t1, std::int32_t samples, std::int64_t stored = -1) {
    nkx::mm::Frame* frame = audioRing().takeFree();
    if (frame == nullptr) return nullptr;
    const int n = channelCount();
    fillRamp(*frame, static_cast<std::int64_t>(std::llround(t0 * kRate)),
             stored < 0 ? samples : stored, n);
    // reserve leaves spare bytes: cut the data to what was stored.
    frame->data.resize(static_cast<std::size_t>((stored < 0 ? samples : stored) * n) * sizeof(float));
    frame->sampleCount = samples;
    audioRing().publish(*frame, t0, t1, 0.0);
    return frame;
  }

  // Puts a ready frame [t0, t1) of `samples` sample frames whose channel i
  // holds levels[i] throughout (0 past the list).
  nkx::mm::Frame* placeLevels(double t0, double t1, std::int32_t samples, const std::vector<float>& levels) {
    nkx::mm::Frame* frame = audioRing().takeFree();
    if (frame == nullptr) return nullptr;
    const int n = channelCount();
    const std::size_t bytes = static_cast<std::size_t>(samples) * static_cast<std::size_t>(n) * sizeof(float);
    std::uint8_t* data = frame->reserve(bytes);
    frame->data.resize(bytes);
    for (std::int32_t j = 0; j < samples; ++j) {
      for (int i = 0; i < n; ++i) {
        const float v = static_cast<std::size_t>(i) < levels.size() ? levels[static_cast<std::size_t>(i)] : 0.0f;
        std::memcpy(data + (static_cast<std::size_t>(j) * n + i) * sizeof(float), &v, sizeof v);
      }
    }
    frame->sampleCount = samples;
    audioRing().publish(*frame, t0, t1, 0.0);
    return frame;
  }

  void setPlayingFlag(bool playing) { playing_.store(playing); }
  int channelCount() const { return snapshot().channelCount; }

 private:
  static void fillRamp(nkx::mm::Frame& frame, std::int64_t firstIndex, std::int64_t samples, int n) {
    const std::size_t bytes = static_cast<std::size_t>(samples * n) * sizeof(float);
    std::uint8_t* data = bytes > 0 ? frame.reserve(bytes) : nullptr;
    frame.sampleCount = static_cast<std::int32_t>(samples);
    if (data == nullptr) {
      frame.data.clear();
      return;
    }
    for (std::int64_t j = 0; j < samples; ++j) {
      for (int i = 0; i < n; ++i) {
        const float v = rampValue(firstIndex + j, i);
        std::memcpy(data + static_cast<std::size_t>(j * n + i) * sizeof(float), &v, sizeof v);
      }
    }
  }
};

}  // namespace corvane::test
