/*
 * Keeps queued samples in one vector with a read offset. append adds at the back. take copies a
 * range out and drops what lies before its end. dropBefore advances head_ and compacts the vector
 * only once more than half of it is spent, so taking from the front is usually just an offset
 * change. start_ names the sample frame at head_.
 */
#include "platform/mformats/audio_queue.h"

#include <algorithm>
#include <cstring>

namespace corvane::platform::mformats {

void AudioQueue::reset(int channels) {
  channels_ = std::max(channels, 0);
  placed_ = false;
  start_ = 0;
  head_ = 0;
  values_.clear();
}

std::size_t AudioQueue::frames() const {
  if (channels_ <= 0) return 0;
  // Counts whole frames after head_: 2 channels, 10 values and head_ 4 give 3 frames.
  return (values_.size() - head_) / static_cast<std::size_t>(channels_);
}

void AudioQueue::append(const std::int16_t* samples, std::size_t count, std::int64_t first) {
  if (channels_ <= 0 || samples == nullptr || count == 0) return;
  if (!placed_) {
    placed_ = true;
    start_ = first;
    head_ = 0;
    values_.clear();
  }
  values_.insert(values_.end(), samples, samples + count * static_cast<std::size_t>(channels_));
}

void AudioQueue::dropBefore(std::int64_t index) {
  if (!placed_ || index <= start_) return;
  // Capped at the queued frames, so an index past the end empties the queue.
  const std::size_t drop =
      std::min<std::size_t>(static_cast<std::size_t>(index - start_), frames());
  head_ += drop * static_cast<std::size_t>(channels_);
  start_ += static_cast<std::int64_t>(drop);
  if (head_ == values_.size()) {
    values_.clear();
    head_ = 0;
    // With everything spent the queue restarts empty at index, so end() equals index and later
    // appends follow from there.
    start_ = index;
  } else if (head_ > values_.size() / 2) {
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void AudioQueue::take(std::int64_t from, std::int64_t to, std::vector<std::uint8_t>& out) {
  out.clear();
  if (channels_ <= 0 || to <= from) return;
  const std::size_t frameBytes = static_cast<std::size_t>(channels_) * sizeof(std::int16_t);
  // Zero-filled first so parts outside the queue are silence. Example: from 100 to 110 with
  // samples 105 to 120 queued copies 105 to 110 to offset 5*frameBytes and leaves the first five
  // frames zero.
  out.assign(static_cast<std::size_t>(to - from) * frameBytes, 0);
  if (placed_) {
    const std::int64_t lo = std::max(from, start_);
    const std::int64_t hi = std::min(to, end());
    if (hi > lo) {
      const std::size_t at = head_ + static_cast<std::size_t>(lo - start_) *
                                         static_cast<std::size_t>(channels_);
      std::memcpy(out.data() + static_cast<std::size_t>(lo - from) * frameBytes,
                  values_.data() + at, static_cast<std::size_t>(hi - lo) * frameBytes);
    }
  }
  // Drops up to `to` even when nothing was copied, so no sample before an already taken range is
  // handed out later.
  dropBefore(to);
}

}  // namespace corvane::platform::mformats
