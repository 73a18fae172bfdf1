#pragma once

// The ASIO mix of one buffer switch: every media fills n frames of c
// interleaved channels into w0, and each is folded into w1 with the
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

// forEachMedia(fn) calls fn(Media&) for every media to mix, in order.
template <typename ForEachMedia>
void mix(float* w0, float* w1, int n, int c, ForEachMedia&& forEachMedia) {
  const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(c);
  std::fill(w0, w0 + values, 0.0f);
  std::fill(w1, w1 + values, 0.0f);
  forEachMedia([&](Media& media) {
    media.fillAudio(w0, n, c);
    combine(w0, w1, values);
  });
}

}  // namespace corvane::audio
