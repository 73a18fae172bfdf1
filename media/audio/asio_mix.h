#pragma once

// The ASIO mix of one buffer switch: every media fills n frames of c
// interleaved channels into w0 (at the driver's rate), and each is folded into w1 with the
// saturating sum w1 = clamp(w0 + w1 - w1^2 * w0^2, -1, 1). Runs on the
// driver's thread with the Engine's audio lock held; allocates nothing.

#include <algorithm>
#include <cstddef>

#include "media/media.h"

namespace corvane::audio {

inline void combine(const float* w0, float* w1, std::size_t values) {
  for (std::size_t i = 0; i < values; ++i) {
    const float a = w0[i];
    const float b = w1[i];
    w1[i] = std::clamp(a + b - b * b * a * a, -1.0f, 1.0f);
  }
}

// forEachMedia(fn) calls fn(Media&) for every media to mix, in order. Each
// media is resampled from its own rate to the driver's `rate`; the samples
// it gives are taken into w0 past the n frames of the mix, whose buffer
// holds workFrames frames of c channels.
template <typename ForEachMedia>
void mix(float* w0, float* w1, int n, int c, double rate, std::size_t workFrames, ForEachMedia&& forEachMedia) {
  const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(c);
  std::fill(w0, w0 + values, 0.0f);
  std::fill(w1, w1 + values, 0.0f);
  const std::size_t room = workFrames > static_cast<std::size_t>(n) ? workFrames - static_cast<std::size_t>(n) : 0;
  forEachMedia([&](Media& media) {
    media.fillAudioAt(w0, n, c, rate, w0 + values, room);
    combine(w0, w1, values);
  });
}

}  // namespace corvane::audio
