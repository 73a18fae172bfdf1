#pragma once

// The decoded sound of a reader waiting to be handed out with frames:
// interleaved signed 16-bit samples, placed by sample index (sample i
// plays at i / rate seconds from the start of the source). Decoded frames
// are appended in order, one after the other, as FFmpeg's own sequential
// output has them; only the first one after a reset is placed by its time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::platform::mformats {

class AudioQueue {
 public:
  // Forgets everything; the next append is placed by its index.
  void reset(int channels);
  // Appends count sample frames; first is the index of the first one, used
  // only when the queue has no position yet.
  void append(const std::int16_t* samples, std::size_t count, std::int64_t first);
  bool placed() const { return placed_; }
  // The index after the last queued sample (meaningful once placed).
  std::int64_t end() const { return start_ + static_cast<std::int64_t>(frames()); }
  // Copies samples [from, to) into out (zeros where none are queued) and
  // drops every sample before `to`.
  void take(std::int64_t from, std::int64_t to, std::vector<std::uint8_t>& out);
  std::size_t frames() const;
  int channels() const { return channels_; }

 private:
  void dropBefore(std::int64_t index);

  int channels_ = 0;
  bool placed_ = false;
  std::int64_t start_ = 0;  // index of the sample frame at head_
  std::size_t head_ = 0;    // values before head_ are spent
  std::vector<std::int16_t> values_;
};

}  // namespace corvane::platform::mformats
