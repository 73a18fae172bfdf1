/*
 * Adds test controls to SoftwareDriver. A process-wide list records every live stepped driver so a
 * test can find the newest one. The "fail" setting makes chosen calls fail. start and stop only
 * flip an atomic running flag and count their calls, and step runs one switch on the caller's
 * thread, alternating halves 0 and 1.
 */
#include "platform/asio/stepped_driver.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace corvane::platform::asio {

using json = nlohmann::json;

namespace {

std::mutex g_liveLock;  // guards g_live
std::vector<SteppedDriver*> g_live;

}  // namespace

SteppedDriver::SteppedDriver(json settings, std::filesystem::path folder)
    : SoftwareDriver("Corvane Stepped", std::move(settings), std::move(folder)) {
  // A "fail" value that is not an array is ignored, as is any entry in it that is not text.
  if (const auto f = this->settings().find("fail"); f != this->settings().end() && f->is_array()) {
    for (const json& call : *f) {
      if (call.is_string()) failing_.insert(call.get<std::string>());
    }
  }
  // Drivers are appended in construction order, which is what lets latest() return the newest one.
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_live.push_back(this);
}

SteppedDriver::~SteppedDriver() {
  std::lock_guard<std::mutex> lock(g_liveLock);
  // Removing itself on destruction keeps latest() from returning a deleted driver.
  g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
}

SteppedDriver* SteppedDriver::latest() {
  std::lock_guard<std::mutex> lock(g_liveLock);
  return g_live.empty() ? nullptr : g_live.back();
}

bool SteppedDriver::init(void* sysHandle) {
  if (fails("init")) {
    fail(ASE_NotPresent, "init fails (test setting)");
    return false;
  }
  return SoftwareDriver::init(sysHandle);
}

ASIOError SteppedDriver::createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                                       const ASIOCallbacks* callbacks) {
  if (fails("create-buffers")) return fail(ASE_NoMemory, "createBuffers fails (test setting)");
  return SoftwareDriver::createBuffers(infos, count, bufferSize, callbacks);
}

ASIOError SteppedDriver::start() {
  // The counters run before any check, so failed and refused calls are counted too.
  starts_.fetch_add(1);
  if (fails("start")) return fail(ASE_HWMalfunction, "start fails (test setting)");
  if (!haveBuffers()) return fail(ASE_InvalidMode, "no buffers");
  if (running_.load()) return fail(ASE_InvalidMode, "already running");
  askTimeInfo();
  running_.store(true);
  return ASE_OK;
}

ASIOError SteppedDriver::stop() {
  stops_.fetch_add(1);
  if (fails("stop")) return fail(ASE_HWMalfunction, "stop fails (test setting)");
  if (!running_.load()) return fail(ASE_InvalidMode, "not running");
  running_.store(false);
  return ASE_OK;
}

bool SteppedDriver::step() {
  if (!running_.load()) return false;
  // nextHalf_ starts at 0 and flips after each switch, so steps process halves 0, 1, 0, 1 and so
  // on, and lastHalf_ records the half just done.
  const int half = nextHalf_;
  runSwitch(half);
  lastHalf_ = half;
  nextHalf_ = half ^ 1;
  return true;
}

}  // namespace corvane::platform::asio
