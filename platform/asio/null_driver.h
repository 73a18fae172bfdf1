#pragma once

// The clocked null driver ("builtin:null"): an ASIO driver without a sound
// card. Between start and stop its own thread runs one buffer switch every
// buffer period (256 frames at 48 kHz: 5.33 ms, on absolute deadlines, so
// the rate does not drift; after a stall it goes on from the present
// instead of catching up in a burst). By default 8 outputs and 2 inputs of
// Int32LSB; inputs carry silence.
//
// Capture: with the setting "capture" (a path; relative paths are read from
// the driver list's folder; '\' or '/') every buffer switch appends what the
// host wrote to all outputs to a WAV file (32-bit PCM, one channel per
// output, the driver's rate). The file is made anew by createBuffers and
// closed by disposeBuffers; its header is valid at any time. "capture-seconds"
// bounds it (default 0: the WAV limit of 4 GiB). An unwritable capture file
// makes createBuffers fail, with the reason in getErrorMessage.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/asio/software_driver.h"
#include "platform/asio/wav_writer.h"

namespace corvane::platform::asio {

class NullDriver : public SoftwareDriver {
 public:
  NullDriver(nlohmann::json settings, std::filesystem::path folder);

  bool init(void* sysHandle) override;
  ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                          const ASIOCallbacks* callbacks) override;
  ASIOError disposeBuffers() override;
  // Starts the clock thread. ASE_InvalidMode without buffers or while running.
  ASIOError start() override;
  // Stops and joins the clock. Called from the clock's own thread (a host
  // callback) it refuses with ASE_InvalidMode: a thread cannot wait for itself.
  ASIOError stop() override;

 protected:
  ~NullDriver() override;

 private:
  void clock();
  void capture(int half);
  void stopClock();

  std::filesystem::path capturePath_;
  std::uint64_t captureFrames_ = 0;
  WavWriter wav_;
  std::vector<std::int32_t> interleaved_;

  std::mutex clockLock_;  // guards running_ for the clock's waits
  std::condition_variable clockWake_;
  bool running_ = false;
  std::thread clock_;
};

}  // namespace corvane::platform::asio
