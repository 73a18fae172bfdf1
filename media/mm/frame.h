#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/gl/texture.h"

namespace nkx::mm {

// One slot of a media's frame ring: an interval of the source, who may touch
// it (state), the decoded bytes and, for video, the GL texture they go into.
// Slots are made once at load and recycled through their states; state, the
// intervals and the countdown change only under the ring's lock. The bytes
// are written by the decode worker only in state 1 and read by others only
// in state 2 or 3.
struct Frame {
  enum State : std::int32_t {
    kFree = 0,
    kTaken = 1,     // being filled, or holding a source object not yet uploaded
    kReady = 2,     // decoded, not uploaded (audio frames stay here)
    kUploaded = 3,  // video: the texture holds the frame
  };

  // Spare bytes reserve() adds, so that slightly larger content later does
  // not reallocate.
  static constexpr std::size_t kReserveSpare = 4096;

  Frame();

  std::int32_t state = kFree;
  double t0 = 0.0;      // [t0, t1) in source seconds
  double t1 = 0.0;
  double loopT0 = 0.0;  // the same plus the loop offset of the request
  double loopT1 = 0.0;
  void* sourceObject = nullptr;  // the handler's object kept until upload or release
  std::int32_t sampleCount = 0;  // audio: sample frames per channel in data
  nkx::gl::Texture texture;      // made on the GL thread on first upload
  std::int32_t dataSize = 0;     // compressed texture bytes (HAP)
  std::int32_t dataFormat = 0;   // the format the HAP decoder reported
  double decodeTime = 0.0;       // ms, worker
  double uploadTime = 0.0;       // ms, GL thread
  std::int64_t releaseCountdown = 0;  // GL ticks left before release
  std::vector<std::uint8_t> data;

  // Sizes the data to length + kReserveSpare bytes (new bytes zero) and
  // returns its start; null for a length of 0 or when there is no memory
  // (the data then stays as it was).
  std::uint8_t* reserve(std::size_t length);
  // Gives back spare capacity: an empty buffer is freed, a larger one moved
  // into a buffer of exactly its size; nothing when there is no spare room.
  void shrink();

  // Whether t0 <= time < t1.
  bool contains(double time) const { return t0 <= time && time < t1; }
  bool busy() const { return state != kFree; }
};

}  // namespace nkx::mm
