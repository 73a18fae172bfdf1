#pragma once

// nkx::ASIO::Driver: one ASIO driver of the driver list. Lifecycle:
// constructed (closed) -> create (loaded, channels known, the current
// driver) -> createBuffers -> start -> stop -> close. The host converts
// between the driver's Int32LSB buffers and the channels' float samples on
// every buffer switch and calls the process callback once per channel.
//
// Threads: create, createBuffers, start, stop and close run on the thread
// that owns the driver list (the Engine's main loop); the driver's own
// thread runs the buffer switches and sends messages. The driver lock is
// held for the whole processing of one buffer switch. The buffer switch and
// message functions act on one process-wide current driver: the one created
// last; they do nothing while it is closed.
//
// A resync request (kAsioResyncRequest) arrives on the driver's thread,
// where stopping the driver would wait for that very thread: it is recorded
// and the restart runs when the owner next calls Instance::serviceRequests.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "media/asio/channel.h"
#include "platform/asio/asio.h"
#include "platform/asio/drivers.h"

namespace nkx::ASIO {

class Instance;

class Driver : public nkx::log::Obj {
 public:
  // Frames of the work buffers: no buffer switch may be longer.
  static constexpr int kWorkFrames = 96000;
  static constexpr int kTableSize = 128;

  struct e_buffer_sizes {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t preferred = 0;
    std::int32_t granularity = 0;
  };
  using ProcessCallback = std::function<void(e_cb&)>;

  // server: where the driver list's class table says the driver lives;
  // setup: its settings there.
  Driver(Instance* instance, corvane::platform::asio::Guid classId, std::string description,
         std::string server, corvane::platform::asio::e_driver_setup setup);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  const char* className() const override { return "nkx::ASIO::Driver"; }

  bool load();
  bool create();
  bool start();
  bool stop();
  bool close();

  // The driver's buffer sizes (getBufferSize); false when it does not say.
  bool getBufferSize(e_buffer_sizes& sizes);
  // createBuffers for the first `count` table entries at `frames` frames
  // per half, with the driver's callbacks. A size the work buffers cannot
  // hold is refused.
  bool createBuffers(int count, int frames);
  // Installed before start; runs on the driver's thread.
  void setProcessCallback(ProcessCallback callback);

  Instance* instance() const { return instance_; }
  const corvane::platform::asio::Guid& classId() const { return classId_; }
  const std::string& description() const { return description_; }
  const std::string& server() const { return server_; }
  // "{}Out/{}In : {}" once created; "" before. Any thread.
  std::string info() const;
  const corvane::platform::asio::ASIODriverInfo& driverInfo() const { return driverInfo_; }

  bool isLoaded() const { return loaded_.load(); }
  bool isStarted() const { return started_.load(); }

  std::vector<std::unique_ptr<Channel>>& outputs() { return outputs_; }
  std::vector<std::unique_ptr<Channel>>& inputs() { return inputs_; }
  int outputCount() const { return static_cast<int>(outputs_.size()); }
  int inputCount() const { return static_cast<int>(inputs_.size()); }
  corvane::platform::asio::ASIOBufferInfo* table() { return table_; }
  // The two output work buffers (outputs x kWorkFrames floats each).
  float* outputWork(int which) { return outputWork_[which & 1].data(); }

  // Read at start (main loop) and used by the switches.
  double sampleRate() const { return sampleRate_.load(); }
  e_buffer_sizes bufferSizes() const;
  // The driver's rate now (getSampleRate); 0 when it does not say.
  double currentSampleRate();
  // Of the last buffer switch.
  std::uint64_t samplePosition() const { return samplePosition_.load(); }
  double streamTime() const { return streamTime_.load(); }
  double lastCallbackTime() const { return lastCallbackTime_.load(); }

  // The resync the driver asked for; taken once.
  void requestResync() { resyncRequested_.store(true); }
  bool takeResync() { return resyncRequested_.exchange(false); }

  // ---- process-wide callbacks of the current driver ----
  static Driver* current();
  static void bufferSwitch(std::int32_t index, bool directProcess);
  static corvane::platform::asio::ASIOTime* bufferSwitchTimeInfo(corvane::platform::asio::ASIOTime* time,
                                                                 std::int32_t index, bool directProcess);
  static void sampleRateDidChange(double rate);
  static std::int32_t asioMessage(std::int32_t selector, std::int32_t value, void* message, double* opt);

 private:
  struct ReleaseDriver {
    void operator()(corvane::platform::asio::IASIO* d) const {
      if (d != nullptr) d->Release();
    }
  };

  void processSwitch(const corvane::platform::asio::ASIOTime& time, int index);
  void addChannels(bool input, int count, int& entry);
  void releaseInterface();

  Instance* instance_;
  corvane::platform::asio::Guid classId_;
  std::string description_;
  std::string server_;
  corvane::platform::asio::e_driver_setup setup_;

  mutable std::mutex textLock_;  // guards info_
  std::string info_;

  corvane::platform::asio::ASIODriverInfo driverInfo_;
  std::unique_ptr<corvane::platform::asio::IASIO, ReleaseDriver> iasio_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> resyncRequested_{false};

  std::vector<std::unique_ptr<Channel>> inputs_;
  std::vector<std::unique_ptr<Channel>> outputs_;
  std::vector<float> outputWork_[2];
  std::vector<float> inputWork_[2];
  corvane::platform::asio::ASIOBufferInfo table_[kTableSize] = {};
  corvane::platform::asio::ASIOCallbacks callbacks_;

  // Held for one buffer switch; guards what the switch reads and writes
  // below (sizes, frames, callback, time copy).
  mutable std::mutex lock_;
  ProcessCallback process_;
  e_buffer_sizes sizes_;
  int bufferFrames_ = 0;  // frames per half of the created buffers; 0 without
  corvane::platform::asio::ASIOTime lastTime_;
  std::atomic<double> sampleRate_{0.0};
  std::atomic<double> lastCallbackTime_{0.0};
  std::atomic<std::uint64_t> samplePosition_{0};
  std::atomic<double> streamTime_{0.0};
};

}  // namespace nkx::ASIO
