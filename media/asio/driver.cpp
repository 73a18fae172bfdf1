/*
 * Loads one ASIO driver through the platform layer, lists its channels and binds them to a buffer
 * table. It then runs the buffer switch, which converts between the driver's Int32 buffers and
 * each channel's float samples around a process callback. The order is create, createBuffers,
 * start, then stop and close, and close also runs from the destructor. The driver's callbacks are
 * static and carry no context, so they reach the instance through g_current, which create sets.
 * lock_ is held by the switch and by releaseInterface, createBuffers, start and
 * setProcessCallback, so these never overlap a switch in progress.
 */
#include "media/asio/driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#include "media/asio/instance.h"

namespace nkx::ASIO {

namespace pa = corvane::platform::asio;

namespace {

// Only one driver gets the static callbacks at a time: the last one created.
std::atomic<Driver*> g_current{nullptr};

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Driver buffer value -> float sample.
inline float fromInt32(std::int32_t v) {
  // Divides by INT32_MAX and clamps to ±0.99, so a full-scale 2147483647 becomes 0.99, not 1.0.
  return static_cast<float>(std::clamp(static_cast<double>(v) / 2147483647.0, -0.99, 0.99));
}

// Float sample -> driver buffer value, computed in single precision. A
// value that is no number is silence (its cast would be undefined).
inline std::int32_t toInt32(float s) {
  if (std::isnan(s)) return 0;
  s = std::clamp(s, -0.99f, 0.99f);
  // After the clamp the product is at most about ±2.126e9, inside the int32 range, so the cast is
  // defined.
  return static_cast<std::int32_t>(s * 2147483648.0f);
}

}  // namespace

Driver::Driver(Instance* instance, pa::Guid classId, std::string description, std::string server,
               pa::e_driver_setup setup)
    : instance_(instance),
      classId_(classId),
      description_(std::move(description)),
      server_(std::move(server)),
      setup_(std::move(setup)) {
  // Starts the clock at construction, so lastCallbackTime_ holds a real time before the first
  // switch.
  lastCallbackTime_.store(steadySeconds());
  // This table goes to the driver in createBuffers.
  callbacks_.bufferSwitch = &Driver::bufferSwitch;
  callbacks_.sampleRateDidChange = &Driver::sampleRateDidChange;
  callbacks_.asioMessage = &Driver::asioMessage;
  callbacks_.bufferSwitchTimeInfo = &Driver::bufferSwitchTimeInfo;
}

Driver::~Driver() {
  close();
  Driver* self = this;
  // Clears g_current only while it still points here, leaving in place another driver made current
  // later.
  g_current.compare_exchange_strong(self, nullptr);
}

Driver* Driver::current() { return g_current.load(); }

std::string Driver::info() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return info_;
}

Driver::e_buffer_sizes Driver::bufferSizes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sizes_;
}

bool Driver::load() {
  ok("CoInitializeEx");
  pa::IASIO* raw = nullptr;
  // On failure, the code, the class id in hex and the platform's text for the code are logged.
  const std::uint32_t rc = pa::createInstance(server_, setup_, &raw);
  if (rc != pa::kCreateOk) {
    const pa::Guid& g = classId_;
    errorFmt("rc={:X} clsid={:x} {:x} {:x} {:x}{:x}{:x}{:x}{:x}{:x}{:x}{:x} ", rc, g.data1, g.data2,
             g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
             g.data4[7]);
    const std::string text = pa::resultText(rc);
    if (text.empty()) {
      error("Cannot get error text");
    } else {
      error("Error: %s", text.c_str());
    }
    return error("Cannot load driver");
  }
  // A success code with no interface still counts as a failure.
  if (raw == nullptr) return error("Invalid driver");
  iasio_.reset(raw);
  loaded_.store(true);
  return true;
}

void Driver::releaseInterface() {
  {
    // A switch in progress finishes before the interface goes.
    std::lock_guard<std::mutex> lock(lock_);
    // Because this is done under lock_, a switch that runs afterwards sees loaded_ false and
    // returns. Setting bufferFrames_ to 0 keeps a later close from disposing the buffers again.
    loaded_.store(false);
    bufferFrames_ = 0;
  }
  iasio_.reset();
}

void Driver::addChannels(bool input, int count, int& entry) {
  auto& list = input ? inputs_ : outputs_;
  for (int i = 0; i < count; ++i) {
    pa::ASIOChannelInfo ci;
    ci.channel = i;
    ci.isInput = input;
    iasio_->getChannelInfo(&ci);
    pa::ASIOBufferInfo* bound = nullptr;
    // One entry counter runs over inputs and then outputs, so inputs take the first table entries;
    // with 4 inputs, the first output uses entry 4.
    if (entry < kTableSize) {
      bound = &table_[entry++];
      bound->isInput = input;
      bound->channelNum = i;
    }
    list.push_back(std::make_unique<Channel>(this, ci, bound));
  }
}

bool Driver::create() {
  ScopeLog scope(this, "create()");
  // A second create first closes the running session.
  if (isLoaded()) close();
  if (!load()) return error("init: Cannot load");
  if (!iasio_->init(nullptr)) {
    char why[124] = {};
    iasio_->getErrorMessage(why);
    if (why[0] != '\0') log("%s", why);
    releaseInterface();
    return error("Cannot init()");
  }
  driverInfo_ = {};
  iasio_->getDriverName(driverInfo_.name);
  // Forces a terminator in case the driver fills the whole name.
  driverInfo_.name[sizeof driverInfo_.name - 1] = '\0';
  driverInfo_.driverVersion = iasio_->getDriverVersion();
  // From here on, the static callbacks reach this driver.
  g_current.store(this);

  std::fill(std::begin(table_), std::end(table_), pa::ASIOBufferInfo{});
  inputs_.clear();
  outputs_.clear();
  std::int32_t ins = 0;
  std::int32_t outs = 0;
  // A failed query gives no channels, and negative counts become 0.
  if (!pa::succeeded(iasio_->getChannels(&ins, &outs))) ins = outs = 0;
  ins = std::max(ins, 0);
  outs = std::max(outs, 0);
  int entry = 0;
  addChannels(true, ins, entry);
  addChannels(false, outs, entry);

  for (int i = 0; i < 2; ++i) {
    // Two work buffers per direction, each holding channels × kWorkFrames floats.
    outputWork_[i].assign(static_cast<std::size_t>(outs) * kWorkFrames, 0.0f);
    inputWork_[i].assign(static_cast<std::size_t>(ins) * kWorkFrames, 0.0f);
  }
  // info_ has its own lock, so info() never waits for a buffer switch.
  std::lock_guard<std::mutex> lock(textLock_);
  info_ = fmt::format("{}Out/{}In : {}", outs, ins, description_);
  return true;
}

bool Driver::getBufferSize(e_buffer_sizes& s) {
  if (!isLoaded()) return error("Not open");
  return pa::succeeded(iasio_->getBufferSize(&s.minimum, &s.maximum, &s.preferred, &s.granularity)) ||
         error("getBufferSize");
}

bool Driver::createBuffers(int count, int frames) {
  if (!isLoaded()) return error("Not open");
  // Sizes outside 1..kWorkFrames are refused before the driver is asked.
  if (frames <= 0 || frames > kWorkFrames) {
    return errorFmt("Buffer size {} does not fit the work buffers ({} frames)", frames, kWorkFrames);
  }
  // A count above the table size would reach past table_, so it is clamped.
  count = std::clamp(count, 0, kTableSize);
  const pa::ASIOError r = iasio_->createBuffers(table_, count, frames, &callbacks_);
  if (!pa::succeeded(r)) {
    char why[124] = {};
    iasio_->getErrorMessage(why);
    return errorFmt("createBuffers (err={}) {}", static_cast<int>(r), why);
  }
  std::lock_guard<std::mutex> lock(lock_);
  // Written under lock_ because the switch reads it to bound each buffer.
  bufferFrames_ = frames;
  return true;
}

void Driver::setProcessCallback(ProcessCallback callback) {
  std::lock_guard<std::mutex> lock(lock_);
  process_ = std::move(callback);
}

double Driver::currentSampleRate() {
  double rate = 0.0;
  if (!isLoaded() || !pa::succeeded(iasio_->getSampleRate(&rate))) return 0.0;
  return rate;
}

bool Driver::start() {
  ScopeLog scope(this, "start()");
  if (!isLoaded()) return error("Not open");
  if (isStarted()) return error("Already started");
  if (!pa::succeeded(iasio_->start())) return error("Cannot start");
  double rate = 0.0;
  iasio_->getSampleRate(&rate);
  e_buffer_sizes s;
  iasio_->getBufferSize(&s.minimum, &s.maximum, &s.preferred, &s.granularity);
  // The preferred size is read only after the driver runs; a size that does not fit stops the
  // driver again and start fails.
  if (s.preferred <= 0 || s.preferred > kWorkFrames) {
    iasio_->stop();
    return errorFmt("Buffer size {} does not fit the work buffers ({} frames)", s.preferred, kWorkFrames);
  }
  sampleRate_.store(rate);
  {
    std::lock_guard<std::mutex> lock(lock_);
    sizes_ = s;
    // Set together with sizes_ under lock_, so a switch never sees the driver as started with
    // stale sizes.
    started_.store(true);
  }
  return true;
}

bool Driver::stop() {
  ScopeLog scope(this, "stop()");
  if (!isStarted()) return error("Not started");
  if (!pa::succeeded(iasio_->stop())) return error("Cannot stop");
  started_.store(false);
  return true;
}

bool Driver::close() {
  if (!isLoaded()) return false;
  // Closing a driver that never ran is no failure worth a line.
  if (isStarted()) stop();
  bool haveBuffers = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    haveBuffers = bufferFrames_ > 0;
  }
  // Buffers are disposed of only when createBuffers succeeded.
  if (haveBuffers) iasio_->disposeBuffers();
  releaseInterface();
  started_.store(false);
  // The channels point into table_ and are rebuilt by the next create.
  inputs_.clear();
  outputs_.clear();
  return true;
}

// ---- buffer switch -----------------------------------------------------------

void Driver::processSwitch(const pa::ASIOTime& time, int index) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!loaded_.load()) return;
  lastCallbackTime_.store(steadySeconds());
  lastTime_ = time;
  // Only a started driver has its sizes; the buffers bound what it may ask.
  const int n = started_.load() ? std::min(sizes_.preferred, bufferFrames_) : 0;
  // Only the low bit of index picks the half of the double buffer.
  const int half = index & 1;
  // For example, a preferred size of 512 with buffers of 256 frames gives n = 256. Before start, n
  // is 0, so only the position and timing below are updated.
  if (n > 0) {
    for (const auto& channel : inputs_) {
      pa::ASIOBufferInfo* entry = channel->bufferInfo();
      if (entry == nullptr) continue;
      channel->frames = n;
      float* samples = channel->samples();
      const void* buffer = entry->buffers[half];
      // Only Int32LSB buffers are converted. For any other type, the samples keep their previous
      // contents and the callback still runs.
      if (channel->info().type == pa::ASIOSTInt32LSB && buffer != nullptr) {
        const auto* in = static_cast<const std::int32_t*>(buffer);
        for (int k = 0; k < n; ++k) samples[k] = fromInt32(in[k]);
      }
      if (process_) {
        e_cb cb{channel.get(), samples, n};
        process_(cb);
      }
    }
    for (const auto& channel : outputs_) {
      pa::ASIOBufferInfo* entry = channel->bufferInfo();
      if (entry == nullptr) continue;
      channel->frames = n;
      float* samples = channel->samples();
      // Outputs run the callback first so it can fill the samples, which are then converted into
      // the driver buffer.
      if (process_) {
        e_cb cb{channel.get(), samples, n};
        process_(cb);
      }
      void* buffer = entry->buffers[half];
      if (channel->info().type == pa::ASIOSTInt32LSB && buffer != nullptr) {
        auto* out = static_cast<std::int32_t*>(buffer);
        for (int k = 0; k < n; ++k) out[k] = toInt32(samples[k]);
      }
    }
  }
  const std::uint64_t position = pa::toUint64(time.timeInfo.samplePosition);
  samplePosition_.store(position);
  const double rate = sampleRate_.load();
  // A rate of 0 divides by 1; for example, position 96000 at 48000 Hz gives 2.0 seconds.
  streamTime_.store(static_cast<double>(position) / (rate > 0.0 ? rate : 1.0));
}

void Driver::bufferSwitch(std::int32_t index, bool) {
  Driver* d = g_current.load();
  if (d == nullptr || !d->isLoaded()) return;
  pa::ASIOTime time;
  // The driver gives no time info here, so the position and system time are requested here.
  d->iasio_->getSamplePosition(&time.timeInfo.samplePosition, &time.timeInfo.systemTime);
  d->processSwitch(time, index);
}

pa::ASIOTime* Driver::bufferSwitchTimeInfo(pa::ASIOTime* time, std::int32_t index, bool) {
  Driver* d = g_current.load();
  if (d == nullptr || !d->isLoaded() || time == nullptr) return nullptr;
  d->processSwitch(*time, index);
  return nullptr;
}

void Driver::sampleRateDidChange(double) {}

std::int32_t Driver::asioMessage(std::int32_t selector, std::int32_t value, void*, double*) {
  Driver* d = g_current.load();
  if (d == nullptr || !d->isLoaded()) return 0;
  // For kAsioSelectorSupported, the listed selectors answer 1. A request for the engine version
  // answers 2, and a resync request is logged and passed to requestResync.
  switch (selector) {
    case pa::kAsioSelectorSupported:
      switch (value) {
        case pa::kAsioEngineVersion:
        case pa::kAsioResetRequest:
        case pa::kAsioResyncRequest:
        case pa::kAsioLatenciesChanged:
        case pa::kAsioSupportsTimeInfo:
        case pa::kAsioSupportsTimeCode:
        case pa::kAsioSupportsInputMonitor:
          return 1;
        default:
          return 0;
      }
    case pa::kAsioEngineVersion:
      return 2;
    case pa::kAsioResetRequest:
    case pa::kAsioLatenciesChanged:
    case pa::kAsioSupportsTimeInfo:
      return 1;
    case pa::kAsioResyncRequest:
      d->log("kAsioResyncRequest");
      d->requestResync();
      return 1;
    default:
      return 0;
  }
}

}  // namespace nkx::ASIO
