// The media's side of the audio pull: its samples, at its audio position and
// gain, into the requested channels of an interleaved float buffer. Runs on
// an audio thread with the Engine's audio lock held; allocates nothing and
// reads no value tree (the GL tick keeps the figures it needs).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/track.h"

namespace corvane {

namespace jp = nkx::jpath;
using nkx::mm::Frame;

int Media::getOutputFirstChannel() const {
  std::int64_t a = jp::getInt64(values(), "audio.first-ch", 0);
  if (a == 0) {
    if (const auto* track = findParent<project::Track>()) {
      const std::int64_t t = jp::getInt64(track->values(), "audio.first-ch", 0);
      if (t > 0) return static_cast<int>(std::min<std::int64_t>(t - 1, 1 << 20));
    }
    if (const auto* comp = findParent<project::Composition>()) {
      const std::int64_t c = jp::getInt64(comp->values(), "audio.first-ch", 0);
      if (c > 0) a = c;
    }
  }
  return static_cast<int>(std::clamp<std::int64_t>(a - 1, 0, 1 << 20));
}

namespace {

// What the fill keeps of a frame, read under the ring's lock: its interval
// (to recognise the frame later) and how many whole sample frames its data
// really holds.
struct e_piece {
  double t0 = 0.0;
  double t1 = 0.0;
  std::int64_t samples = 0;
  const std::uint8_t* data = nullptr;
};

// Reads a frame's figures under the ring's lock; false when it is no longer
// ready or no longer holds `time` (pass a negative time to check only the
// interval recorded in `piece`).
bool readPiece(std::mutex& lock, const Frame* frame, double time, int n, e_piece& piece) {
  std::lock_guard<std::mutex> guard(lock);
  if (frame->state < Frame::kReady) return false;
  if (time >= 0.0) {
    if (!frame->contains(time)) return false;
  } else if (frame->t0 != piece.t0 || frame->t1 != piece.t1) {
    return false;
  }
  piece.t0 = frame->t0;
  piece.t1 = frame->t1;
  const std::int64_t stored = static_cast<std::int64_t>(frame->data.size() / (sizeof(float) * n));
  piece.samples = std::clamp<std::int64_t>(frame->sampleCount, 0, stored);
  piece.data = frame->data.data();
  return true;
}

// The ready frame holding time, with its figures; null when none.
Frame* lookUp(nkx::mm::FrameQueue& ring, double time, int n, e_piece& piece) {
  // A frame found may change before its figures are read: look once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Frame* frame = ring.findAt(time, Frame::kReady);
    if (frame == nullptr) return nullptr;
    if (readPiece(ring.mutex(), frame, time, n, piece)) return frame;
  }
  return nullptr;
}

}  // namespace

bool Media::fillAudio(float* buffer, int frames, int channels) {
  if (buffer == nullptr || frames <= 0 || channels <= 0) return false;
  float* out = buffer;
  std::int64_t remaining = frames;
  const auto silence = [&out, &remaining, channels]() {
    std::fill(out, out + remaining * channels, 0.0f);
    return false;
  };

  double p = 0.0;
  if (takePostedAudioPosition(p)) {
    audioFrame_ = nullptr;
    audioOffset_ = 0;
    storeAudioPosition(p);
  } else {
    p = audioPosition();
  }

  const int rate = audioParams_.sampleRate.load();
  const int n = audioParams_.channels.load();
  const double d = audioParams_.duration.load();
  const double source = audioParams_.sourceDuration.load();
  const bool freerun = audioParams_.freerun.load();
  const bool loops = audioParams_.loop.load() || freerun;
  const float gain = audioGain();
  const int first = outputFirstChannel();

  if (first + n - 1 < 0 || first >= channels || n <= 0 || rate <= 0) return silence();
  const double dt = static_cast<double>(frames) / rate;
  if (freerun ? !freerunRunning() : !isPlaying()) return silence();
  storeAudioPosition(p + dt);
  if (p + dt < 0.0 || (p >= d && !loops) || !(source > 0.0)) return silence();

  nkx::mm::FrameQueue& ring = audioRing();
  p = std::fmod(p, source);
  e_piece piece;
  Frame* frame = audioFrame_;
  if (frame != nullptr) {
    piece.t0 = audioT0_;
    piece.t1 = audioT1_;
    if (!readPiece(ring.mutex(), frame, -1.0, n, piece)) frame = nullptr;
  }
  if (frame == nullptr) {
    frame = lookUp(ring, p, n, piece);
    if (frame == nullptr) {
      audioFrame_ = nullptr;
      return silence();
    }
    // The whole samples before p; the small allowance keeps a position that
    // lies on a sample (1.75 s in a frame from 1.7 s) from landing on the one
    // before it through rounding.
    const double offset = std::floor((p - piece.t0) * rate + 1e-6);
    audioOffset_ = offset >= static_cast<double>(piece.samples) ? piece.samples
                   : offset > 0.0                              ? static_cast<std::int64_t>(offset)
                                                               : 0;
  }
  std::int64_t offset = std::clamp<std::int64_t>(audioOffset_, 0, piece.samples);

  while (remaining > 0) {
    if (piece.samples <= 0) break;  // a frame without data
    const std::int64_t left = piece.samples - offset;
    const std::int64_t m = std::min(remaining, left);
    const std::uint8_t* base = piece.data;
    for (int k = 0; k < channels; ++k) {
      const int i = k - first;
      float* dst = out + k;
      if (i >= 0 && i < n) {
        const std::uint8_t* src = base + ((offset * n) + i) * sizeof(float);
        const std::size_t stride = static_cast<std::size_t>(n) * sizeof(float);
        for (std::int64_t j = 0; j < m; ++j) {
          float sample;
          std::memcpy(&sample, src + j * stride, sizeof sample);
          dst[j * channels] = gain * sample;
        }
      } else {
        for (std::int64_t j = 0; j < m; ++j) dst[j * channels] = 0.0f;
      }
    }
    // The frame may have gone while it was read: silence, not stale data.
    if (!readPiece(ring.mutex(), frame, -1.0, n, piece)) break;
    if (remaining < left) {
      audioFrame_ = frame;
      audioT0_ = piece.t0;
      audioT1_ = piece.t1;
      audioOffset_ = offset + remaining;
      return true;
    }
    remaining -= left;
    out += left * channels;
    Frame* next = lookUp(ring, std::fmod(piece.t1 + 0.001, source), n, piece);
    if (next == nullptr) {
      // All that was asked for may have been played: then the buffer is
      // full and the next call looks its frame up again.
      audioFrame_ = nullptr;
      if (remaining == 0) return true;
      break;
    }
    frame = next;
    offset = 0;
    audioFrame_ = frame;
    audioT0_ = piece.t0;
    audioT1_ = piece.t1;
    audioOffset_ = 0;
    if (remaining == 0) return true;
  }
  audioFrame_ = nullptr;
  return silence();
}

bool Media::fillAudioAt(float* buffer, int frames, int channels, double outputRate, float* scratch,
                        std::size_t scratchFrames) {
  const int rate = audioParams_.sampleRate.load();
  e_rate_match& s = rateMatch_;
  const auto plain = [&]() {
    s = e_rate_match{};
    return fillAudio(buffer, frames, channels);
  };
  // Within half a sample a second the rates are one.
  if (buffer == nullptr || frames <= 0 || channels <= 0 || channels > kRateHistoryChannels || rate <= 0 ||
      !(outputRate > 0.0) || std::abs(outputRate - rate) < 0.5 || scratch == nullptr)
    return plain();
  const double r = static_cast<double>(rate) / outputRate;
  if (s.ratio != r || s.channels != channels) {
    s = e_rate_match{};
    s.ratio = r;
    s.channels = channels;
  }
  // Output sample k lies at source position pos + k r: between source
  // frames i and i + 1, i = floor(pos + k r), where frames -1 and 0 are the
  // history and 1..m are taken now.
  const double last = s.pos + (frames - 1) * r;
  const std::int64_t m = static_cast<std::int64_t>(std::floor(last)) + 1;
  if (m < 0 || static_cast<std::uint64_t>(m) > scratchFrames) return plain();
  const bool whole = m == 0 || fillAudio(scratch, static_cast<int>(m), channels);
  const std::size_t c = static_cast<std::size_t>(channels);
  const auto frame = [&](std::int64_t j) -> const float* {
    return j <= 0 ? s.history.data() + static_cast<std::size_t>(j + 1) * c
                  : scratch + static_cast<std::size_t>(j - 1) * c;
  };
  for (int k = 0; k < frames; ++k) {
    const double x = s.pos + k * r;
    const double i = std::floor(x);
    const float f = static_cast<float>(x - i);
    const float* a = frame(static_cast<std::int64_t>(i));
    const float* b = frame(static_cast<std::int64_t>(i) + 1);
    float* out = buffer + static_cast<std::size_t>(k) * c;
    for (std::size_t ch = 0; ch < c; ++ch) out[ch] = a[ch] + (b[ch] - a[ch]) * f;
  }
  // The last two frames become the history.
  if (m >= 1) {
    float older[kRateHistoryChannels];
    std::memcpy(older, frame(m - 1), c * sizeof(float));
    std::memcpy(s.history.data() + c, frame(m), c * sizeof(float));
    std::memcpy(s.history.data(), older, c * sizeof(float));
  }
  s.pos += frames * r - static_cast<double>(m);
  return whole;
}

}  // namespace corvane
