#pragma once

// What the built-in drivers share: their settings, channels, double buffers,
// sample position and the call into the host for one buffer switch.
//
// Settings (all optional):
//   "name"             driver name (at most 31 bytes are reported)
//   "inputs"           input channels, 0..128          (default 2)
//   "outputs"          output channels, 0..128         (default 8)
//   "sample-rate"      1000..768000                    (default 48000)
//   "buffer-size"      preferred frames per switch     (default 256)
//   "min-buffer-size", "max-buffer-size"               (default: the preferred size)
//   "sample-type"      every channel's type, "Int32LSB", "Int16LSB", ... (default "Int32LSB")
//   "input-types", "output-types"   one type name per channel, overriding "sample-type"
//   "time-info"        false: switch through bufferSwitch even when the host
//                      takes bufferSwitchTimeInfo (default true)
//
// Threads: the host calls everything but the switch from its own thread;
// the switch runs on the driver's clock (NullDriver) or on the caller of
// step() (SteppedDriver). Buffers are made and freed only while no clock runs.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/asio/asio.h"

namespace corvane::platform::asio {

class SoftwareDriver : public IASIO {
 public:
  static constexpr int kMaxChannels = 128;
  static constexpr int kMaxBufferFrames = 1 << 20;

  SoftwareDriver(std::string defaultName, nlohmann::json settings, std::filesystem::path folder);

  bool init(void* sysHandle) override;
  void getDriverName(char* name) override;
  std::int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override;
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override;
  ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                          std::int32_t* granularity) override;
  ASIOError getSampleRate(double* rate) override;
  ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) override;
  ASIOError getChannelInfo(ASIOChannelInfo* info) override;
  ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                          const ASIOCallbacks* callbacks) override;
  ASIOError disposeBuffers() override;
  void Release() override { delete this; }

  // Figures after init.
  int inputs() const { return inputs_; }
  int outputs() const { return outputs_; }
  double sampleRate() const { return rate_; }
  int bufferFrames() const { return bufferFrames_; }
  ASIOSampleType channelType(bool input, int channel) const;
  // Half `half` of a channel's double buffer; null when it has none.
  void* buffer(bool input, int channel, int half) const;
  std::uint64_t samplePosition() const { return position_.load(); }

 protected:
  ~SoftwareDriver() override = default;

  // Asks the host whether it takes bufferSwitchTimeInfo (once per start).
  void askTimeInfo();
  // One buffer switch: the host processes half `index`, then the position
  // advances by one buffer. Nothing without buffers.
  void runSwitch(int index);
  // Sends a message to the host; 0 without callbacks.
  std::int32_t sendMessage(std::int32_t selector, std::int32_t value);
  bool haveBuffers() const { return bufferFrames_ > 0; }
  ASIOError fail(ASIOError code, const std::string& text);
  const nlohmann::json& settings() const { return settings_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct e_channel_buffer {
    bool active = false;
    std::vector<std::int32_t> halves[2];  // 32-bit words: every type fits
  };

  std::string name_;
  nlohmann::json settings_;
  std::filesystem::path folder_;
  std::string errorText_;
  bool initialised_ = false;
  int inputs_ = 2;
  int outputs_ = 8;
  double rate_ = 48000.0;
  int minFrames_ = 256;
  int maxFrames_ = 256;
  int preferredFrames_ = 256;
  bool allowTimeInfo_ = true;
  std::vector<ASIOSampleType> inputTypes_;
  std::vector<ASIOSampleType> outputTypes_;
  std::vector<e_channel_buffer> inputBuffers_;
  std::vector<e_channel_buffer> outputBuffers_;
  int bufferFrames_ = 0;  // frames per half; 0 without buffers
  ASIOCallbacks callbacks_;
  bool hostTimeInfo_ = false;
  std::atomic<std::uint64_t> position_{0};
};

}  // namespace corvane::platform::asio
