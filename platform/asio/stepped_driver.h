#pragma once

// The stepped driver ("builtin:stepped"), for tests: no clock of its own;
// each step() runs one buffer switch on the calling thread. A test reaches
// the driver the host made through latest(), writes input buffers, steps,
// reads the output buffers, and sends messages as a driver would.
//
// Besides the shared settings (software_driver.h) it takes "fail": a list
// of the calls that are to fail ("init", "start", "stop", "create-buffers").

#include <atomic>
#include <set>
#include <string>

#include "platform/asio/software_driver.h"

namespace corvane::platform::asio {

class SteppedDriver : public SoftwareDriver {
 public:
  SteppedDriver(nlohmann::json settings, std::filesystem::path folder);

  // The newest stepped driver that still exists; null when there is none.
  static SteppedDriver* latest();

  bool init(void* sysHandle) override;
  ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                          const ASIOCallbacks* callbacks) override;
  ASIOError start() override;
  ASIOError stop() override;

  // One buffer switch with the next half (0 first); false when the driver
  // does not run.
  bool step();
  // The half the last step processed (-1 before the first).
  int lastHalf() const { return lastHalf_; }
  bool running() const { return running_.load(); }
  int starts() const { return starts_.load(); }
  int stops() const { return stops_.load(); }
  // asioMessage of the host, as the driver would send it.
  std::int32_t message(std::int32_t selector, std::int32_t value) { return sendMessage(selector, value); }

 protected:
  ~SteppedDriver() override;

 private:
  bool fails(const char* call) const { return failing_.count(call) != 0; }

  std::set<std::string> failing_;
  std::atomic<bool> running_{false};
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
  int nextHalf_ = 0;
  int lastHalf_ = -1;
};

}  // namespace corvane::platform::asio
