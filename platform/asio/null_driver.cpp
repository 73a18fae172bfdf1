/*
 * Drives a SoftwareDriver from its own thread and can record the outputs to a WAV file. init reads
 * the capture settings after the shared settings. createBuffers opens the WAV file, and start
 * launches the clock. The clock runs one switch per buffer period and appends each processed half
 * to the file. stop, disposeBuffers and the destructor all go through stopClock, which clears
 * running_ under clockLock_, wakes the wait and joins the thread.
 */
#include "platform/asio/null_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace corvane::platform::asio {

using json = nlohmann::json;
namespace fs = std::filesystem;

NullDriver::NullDriver(json settings, fs::path folder)
    : SoftwareDriver("Corvane Null", std::move(settings), std::move(folder)) {}

NullDriver::~NullDriver() {
  // The clock is halted before the file is closed, so no capture write can run during or after the
  // close.
  stopClock();
  wav_.close();
}

bool NullDriver::init(void* sysHandle) {
  if (!SoftwareDriver::init(sysHandle)) return false;
  const json& s = settings();
  capturePath_.clear();
  captureFrames_ = 0;
  if (const auto c = s.find("capture"); c != s.end()) {
    if (!c->is_string()) {
      fail(ASE_InvalidParameter, "\"capture\" must be a path");
      return false;
    }
    std::string text = c->get<std::string>();
    std::replace(text.begin(), text.end(), '\\', '/');
    // Backslashes become '/' first, so "capture\\out.wav" resolves against folder() as
    // capture/out.wav. An empty string leaves capture off.
    if (!text.empty()) capturePath_ = fs::path(text).is_absolute() ? fs::path(text) : folder() / text;
  }
  if (const auto c = s.find("capture-seconds"); c != s.end()) {
    if (!c->is_number() || c->get<double>() < 0.0 || c->get<double>() > 1e7) {
      fail(ASE_InvalidParameter, "\"capture-seconds\" must be a number from 0 to 10000000");
      return false;
    }
    // sampleRate() is valid here only because the base init already ran; 2.5 seconds at 48000 Hz
    // gives 120000 frames.
    captureFrames_ = static_cast<std::uint64_t>(c->get<double>() * sampleRate());
  }
  return true;
}

ASIOError NullDriver::createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                                    const ASIOCallbacks* callbacks) {
  const ASIOError r = SoftwareDriver::createBuffers(infos, count, bufferSize, callbacks);
  if (!succeeded(r) || capturePath_.empty()) return r;
  // Holds one half-buffer of frames for every output, interleaved; 256 frames and 8 outputs make
  // 2048 words.
  interleaved_.assign(static_cast<std::size_t>(bufferSize) * static_cast<std::size_t>(outputs()), 0);
  if (outputs() > 0 && !wav_.open(capturePath_, outputs(), static_cast<int>(sampleRate()), captureFrames_)) {
    const std::string why = wav_.error();
    // Only the base buffers are undone, returning the driver to the no-buffers state. The reason
    // was copied first so it survives into the returned failure.
    SoftwareDriver::disposeBuffers();
    return fail(ASE_InvalidParameter, why);
  }
  return r;
}

ASIOError NullDriver::disposeBuffers() {
  stopClock();
  wav_.close();
  interleaved_.clear();
  return SoftwareDriver::disposeBuffers();
}

ASIOError NullDriver::start() {
  if (!haveBuffers()) return fail(ASE_InvalidMode, "no buffers");
  {
    std::lock_guard<std::mutex> lock(clockLock_);
    if (running_) return fail(ASE_InvalidMode, "already running");
  }
  // A thread left over from an earlier run must be joined before clock_ is assigned again, since
  // assigning to a joinable std::thread terminates the program.
  if (clock_.joinable()) {
    if (clock_.get_id() == std::this_thread::get_id()) return fail(ASE_InvalidMode, "called from the clock");
    clock_.join();
  }
  // The time-info answer is settled before running_ is set and the thread exists, so the first
  // switch already uses it.
  askTimeInfo();
  {
    std::lock_guard<std::mutex> lock(clockLock_);
    running_ = true;
  }
  clock_ = std::thread(&NullDriver::clock, this);
  return ASE_OK;
}

ASIOError NullDriver::stop() {
  if (clock_.joinable() && clock_.get_id() == std::this_thread::get_id()) {
    return fail(ASE_InvalidMode, "called from the clock");
  }
  {
    std::lock_guard<std::mutex> lock(clockLock_);
    if (!running_) return fail(ASE_InvalidMode, "not running");
  }
  stopClock();
  return ASE_OK;
}

void NullDriver::stopClock() {
  {
    std::lock_guard<std::mutex> lock(clockLock_);
    running_ = false;
  }
  // The notify wakes a clock waiting on its deadline at once, instead of after up to one period.
  clockWake_.notify_all();
  // Joining is skipped on the clock's own thread, because a thread cannot join itself.
  if (clock_.joinable() && clock_.get_id() != std::this_thread::get_id()) clock_.join();
}

void NullDriver::clock() {
  using clock_t = std::chrono::steady_clock;
  // One period is bufferFrames / sampleRate seconds: 256 / 48000 gives about 5.33 ms.
  const auto period = std::chrono::duration_cast<clock_t::duration>(
      std::chrono::duration<double>(bufferFrames() / sampleRate()));
  auto next = clock_t::now();
  int half = 0;
  for (;;) {
    // Deadlines advance from the previous deadline, not from now, so time spent in the switch does
    // not add up as drift.
    next += period;
    {
      std::unique_lock<std::mutex> lock(clockLock_);
      // The predicate makes a stop that happens before or during the wait end the loop, instead of
      // running another switch.
      if (clockWake_.wait_until(lock, next, [this] { return !running_; })) return;
    }
    const auto now = clock_t::now();
    // A deadline missed by more than 8 periods (about 42.7 ms at 256/48000) restarts the schedule
    // from now, so the missed switches are dropped.
    if (now - next > 8 * period) next = now;
    runSwitch(half);
    capture(half);
    half ^= 1;
  }
}

void NullDriver::capture(int half) {
  if (!wav_.isOpen()) return;
  const int frames = bufferFrames();
  const int channels = outputs();
  for (int c = 0; c < channels; ++c) {
    // Only Int32LSB outputs are copied. Other types, and channels without an active buffer (null
    // from buffer()), are recorded as silence.
    const void* data = channelType(false, c) == ASIOSTInt32LSB ? buffer(false, c, half) : nullptr;
    // Channel c starts at word c and steps by the channel count: with 8 outputs, frame k of
    // channel 2 lands at index 8k+2.
    std::int32_t* out = interleaved_.data() + c;
    if (data == nullptr) {
      for (int k = 0; k < frames; ++k) out[static_cast<std::size_t>(k) * channels] = 0;
      continue;
    }
    const auto* in = static_cast<const std::int32_t*>(data);
    for (int k = 0; k < frames; ++k) out[static_cast<std::size_t>(k) * channels] = in[k];
  }
  wav_.write(interleaved_.data(), static_cast<std::uint32_t>(frames));
}

}  // namespace corvane::platform::asio
