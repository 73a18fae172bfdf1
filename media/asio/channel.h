#pragma once

// nkx::ASIO::Channel: one input or output channel of a loaded ASIO driver,
// with its float samples for the buffer switch. Its fields are written on
// the driver's thread under the driver's lock (driver.h).

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "platform/asio/asio.h"

namespace nkx::ASIO {

class Driver;

class Channel : public nkx::log::Obj {
 public:
  static constexpr std::size_t kSamples = 192000;

  // entry: the buffer table entry bound to the channel; null for a channel
  // beyond the table, which the buffer switch skips.
  Channel(Driver* driver, const corvane::platform::asio::ASIOChannelInfo& info,
          corvane::platform::asio::ASIOBufferInfo* entry);

  const char* className() const override { return "nkx::ASIO::Channel"; }

  Driver* driver() const { return driver_; }
  const std::string& name() const { return name_; }
  const corvane::platform::asio::ASIOChannelInfo& info() const { return info_; }
  int number() const { return info_.channel; }
  bool isInput() const { return info_.isInput; }
  corvane::platform::asio::ASIOBufferInfo* bufferInfo() const { return entry_; }

  // kSamples floats; empty for a channel without a table entry.
  float* samples() { return samples_.data(); }
  const float* samples() const { return samples_.data(); }

  // Bookkeeping of the buffer switches (driver thread).
  std::uint64_t callbackCount = 0;
  std::uint64_t totalFrames = 0;
  double time = 0.0;  // seconds of the frames before the last buffer
  int frames = 0;     // frames of the last buffer switch

 private:
  Driver* driver_;
  std::string name_;
  corvane::platform::asio::ASIOChannelInfo info_;
  corvane::platform::asio::ASIOBufferInfo* entry_;
  std::vector<float> samples_;
};

// What the process callback gets for one channel of a buffer switch.
struct e_cb {
  Channel* channel = nullptr;
  float* samples = nullptr;
  int frames = 0;
};

}  // namespace nkx::ASIO
