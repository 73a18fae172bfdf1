/*
 * Holds the shared state of the built-in drivers and the IASIO calls they have in common. init
 * validates the JSON settings into channel counts, a rate, buffer sizes and sample types.
 * createBuffers then makes a double buffer for each requested channel and keeps the host
 * callbacks. A subclass's clock calls askTimeInfo once per start and runSwitch once per buffer.
 * runSwitch calls the host for one half and advances the atomic sample position, which
 * getSamplePosition reads from the host thread. Failing calls store their reason for
 * getErrorMessage through fail.
 */
#include "platform/asio/software_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace corvane::platform::asio {

using json = nlohmann::json;

namespace {

// Truncates to size - 1 bytes and always terminates: a 40-byte name passed with size 32 keeps 31
// bytes plus the NUL.
void copyText(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::uint64_t steadyNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// An integer setting within [lo, hi]; false (with the reason) otherwise.
bool readInt(const json& s, const char* key, int def, int lo, int hi, int& out, std::string& why) {
  // A missing key yields the default. Only JSON integers pass, so 2.0 is refused. The range check
  // runs on the 64-bit value before narrowing, so 200 for "inputs" fails with "from 0 to 128".
  const auto it = s.find(key);
  if (it == s.end()) {
    out = def;
    return true;
  }
  if (!it->is_number_integer() || it->get<std::int64_t>() < lo || it->get<std::int64_t>() > hi) {
    why = fmt::format("\"{}\" must be a whole number from {} to {}", key, lo, hi);
    return false;
  }
  out = static_cast<int>(it->get<std::int64_t>());
  return true;
}

bool readTypes(const json& s, const char* key, ASIOSampleType def, int count,
               std::vector<ASIOSampleType>& out, std::string& why) {
  // Every channel starts with the default type and the list overrides only its first entries: with
  // 8 outputs and ["Int16LSB"], channel 0 is Int16LSB and channels 1 to 7 keep the default.
  out.assign(static_cast<std::size_t>(count), def);
  const auto it = s.find(key);
  if (it == s.end()) return true;
  if (!it->is_array() || it->size() > static_cast<std::size_t>(count)) {
    why = fmt::format("\"{}\" must be a list of at most {} type names", key, count);
    return false;
  }
  for (std::size_t i = 0; i < it->size(); ++i) {
    const json& t = (*it)[i];
    if (!t.is_string() || !sampleTypeFromName(t.get<std::string>(), out[i])) {
      why = fmt::format("\"{}\" entry {} is no sample type", key, i);
      return false;
    }
  }
  return true;
}

}  // namespace

// A settings value that is not an object is replaced by an empty one, so later find and contains
// calls see only absent keys.
SoftwareDriver::SoftwareDriver(std::string defaultName, json settings, std::filesystem::path folder)
    : name_(std::move(defaultName)),
      settings_(settings.is_object() ? std::move(settings) : json::object()),
      folder_(std::move(folder)) {}

ASIOError SoftwareDriver::fail(ASIOError code, const std::string& text) {
  errorText_ = text;
  return code;
}

bool SoftwareDriver::init(void*) {
  const json& s = settings_;
  std::string why;
  int rate = 48000;
  ASIOSampleType type = ASIOSTInt32LSB;
  // The && chain stops at the first failure, leaving that reason in why. Order matters: min and
  // max default to the preferred size read just before, and readTypes below sizes its lists from
  // inputs_ and outputs_.
  bool ok = readInt(s, "inputs", 2, 0, kMaxChannels, inputs_, why) &&
            readInt(s, "outputs", 8, 0, kMaxChannels, outputs_, why) &&
            readInt(s, "sample-rate", 48000, 1000, 768000, rate, why) &&
            readInt(s, "buffer-size", 256, 1, kMaxBufferFrames, preferredFrames_, why) &&
            readInt(s, "min-buffer-size", preferredFrames_, 1, kMaxBufferFrames, minFrames_, why) &&
            readInt(s, "max-buffer-size", preferredFrames_, 1, kMaxBufferFrames, maxFrames_, why);
  if (ok && s.contains("sample-type")) {
    const json& t = s["sample-type"];
    if (!t.is_string() || !sampleTypeFromName(t.get<std::string>(), type)) {
      why = "\"sample-type\" is no sample type";
      ok = false;
    }
  }
  ok = ok && readTypes(s, "input-types", type, inputs_, inputTypes_, why) &&
       readTypes(s, "output-types", type, outputs_, outputTypes_, why);
  if (ok && (minFrames_ > preferredFrames_ || preferredFrames_ > maxFrames_)) {
    why = "the buffer sizes must be min <= preferred <= max";
    ok = false;
  }
  if (ok && s.contains("name")) {
    if (s["name"].is_string()) {
      name_ = s["name"].get<std::string>();
    } else {
      why = "\"name\" must be text";
      ok = false;
    }
  }
  // Any non-boolean "time-info" value counts as true.
  if (ok && s.contains("time-info")) allowTimeInfo_ = s["time-info"].is_boolean() ? s["time-info"].get<bool>() : true;
  if (!ok) {
    errorText_ = why;
    return false;
  }
  // The rate is committed only on success. Each channel gets an inactive buffer entry that
  // createBuffers later fills.
  rate_ = rate;
  inputBuffers_.assign(static_cast<std::size_t>(inputs_), {});
  outputBuffers_.assign(static_cast<std::size_t>(outputs_), {});
  initialised_ = true;
  return true;
}

void SoftwareDriver::getDriverName(char* name) { copyText(name, 32, name_); }

void SoftwareDriver::getErrorMessage(char* text) { copyText(text, 124, errorText_); }

ASIOError SoftwareDriver::getChannels(std::int32_t* inputs, std::int32_t* outputs) {
  if (!initialised_) return fail(ASE_NotPresent, "not initialised");
  if (inputs != nullptr) *inputs = inputs_;
  if (outputs != nullptr) *outputs = outputs_;
  return ASE_OK;
}

ASIOError SoftwareDriver::getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                        std::int32_t* preferredSize, std::int32_t* granularity) {
  if (!initialised_) return fail(ASE_NotPresent, "not initialised");
  if (minSize != nullptr) *minSize = minFrames_;
  if (maxSize != nullptr) *maxSize = maxFrames_;
  if (preferredSize != nullptr) *preferredSize = preferredFrames_;
  // Granularity 0 reports a single fixed size, while 1 allows any size between min and max.
  if (granularity != nullptr) *granularity = minFrames_ == maxFrames_ ? 0 : 1;
  return ASE_OK;
}

ASIOError SoftwareDriver::getSampleRate(double* rate) {
  if (!initialised_) return fail(ASE_NotPresent, "not initialised");
  if (rate == nullptr) return fail(ASE_InvalidParameter, "no rate to fill");
  *rate = rate_;
  return ASE_OK;
}

ASIOError SoftwareDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) {
  if (!initialised_) return fail(ASE_NotPresent, "not initialised");
  if (position != nullptr) *position = samplesOf(position_.load());
  if (time != nullptr) *time = timeStampOf(steadyNanoseconds());
  return ASE_OK;
}

ASIOSampleType SoftwareDriver::channelType(bool input, int channel) const {
  const auto& types = input ? inputTypes_ : outputTypes_;
  return channel >= 0 && channel < static_cast<int>(types.size()) ? types[static_cast<std::size_t>(channel)]
                                                                  : ASIOSTInt32LSB;
}

ASIOError SoftwareDriver::getChannelInfo(ASIOChannelInfo* info) {
  if (!initialised_) return fail(ASE_NotPresent, "not initialised");
  if (info == nullptr) return fail(ASE_InvalidParameter, "no channel to fill");
  const int count = info->isInput ? inputs_ : outputs_;
  if (info->channel < 0 || info->channel >= count) return fail(ASE_InvalidParameter, "no such channel");
  const auto& buffers = info->isInput ? inputBuffers_ : outputBuffers_;
  info->isActive = buffers[static_cast<std::size_t>(info->channel)].active;
  info->channelGroup = 0;
  info->type = channelType(info->isInput, info->channel);
  // Channels are numbered from 1 in the name, so input channel 0 is "Input 1".
  copyText(info->name, sizeof info->name,
           fmt::format("{} {}", info->isInput ? "Input" : "Output", info->channel + 1));
  return ASE_OK;
}

ASIOError SoftwareDriver::createBuffers(ASIOBufferInfo* infos, std::int32_t count,
                                        std::int32_t bufferSize, const ASIOCallbacks* callbacks) {
  if (!initialised_) return fail(ASE_NotPresent, "not initialised");
  if (haveBuffers()) return fail(ASE_InvalidMode, "buffers exist already");
  if (infos == nullptr || callbacks == nullptr || count <= 0 || count > inputs_ + outputs_) {
    return fail(ASE_InvalidParameter, "no channels, or more than the driver has");
  }
  if (bufferSize < minFrames_ || bufferSize > maxFrames_) {
    return fail(ASE_InvalidMode, fmt::format("buffer size {} outside {}..{}", bufferSize, minFrames_, maxFrames_));
  }
  // Every entry is checked before any buffer is made, so a bad entry late in the list leaves the
  // driver unchanged.
  for (std::int32_t i = 0; i < count; ++i) {
    const ASIOBufferInfo& b = infos[i];
    const int limit = b.isInput ? inputs_ : outputs_;
    if (b.channelNum < 0 || b.channelNum >= limit) {
      return fail(ASE_InvalidParameter, fmt::format("entry {} names no channel", i));
    }
  }
  for (std::int32_t i = 0; i < count; ++i) {
    ASIOBufferInfo& b = infos[i];
    auto& list = b.isInput ? inputBuffers_ : outputBuffers_;
    e_channel_buffer& cb = list[static_cast<std::size_t>(b.channelNum)];
    // Sizes are rounded up to whole 32-bit words: 255 frames of a 2-byte type are 510 bytes,
    // stored in 128 words.
    const std::size_t bytes = static_cast<std::size_t>(bufferSize) * sampleTypeBytes(channelType(b.isInput, b.channelNum));
    for (int half = 0; half < 2; ++half) {
      cb.halves[half].assign((bytes + 3) / 4, 0);
      b.buffers[half] = cb.halves[half].data();
    }
    cb.active = true;
  }
  // bufferFrames_ is set last, and haveBuffers() tests it, so the driver counts as having buffers
  // only after every channel is filled.
  bufferFrames_ = bufferSize;
  callbacks_ = *callbacks;
  return ASE_OK;
}

ASIOError SoftwareDriver::disposeBuffers() {
  if (!haveBuffers()) return fail(ASE_InvalidMode, "no buffers");
  for (auto* list : {&inputBuffers_, &outputBuffers_}) {
    // Resetting an entry frees both halves and marks the channel inactive, so buffer() returns
    // null for it from then on.
    for (e_channel_buffer& cb : *list) cb = {};
  }
  bufferFrames_ = 0;
  callbacks_ = {};
  return ASE_OK;
}

void* SoftwareDriver::buffer(bool input, int channel, int half) const {
  const auto& list = input ? inputBuffers_ : outputBuffers_;
  if (channel < 0 || channel >= static_cast<int>(list.size()) || half < 0 || half > 1) return nullptr;
  const e_channel_buffer& cb = list[static_cast<std::size_t>(channel)];
  // The stored pointer is handed out writable, because the host and the clock write into these
  // halves.
  return cb.active ? const_cast<std::int32_t*>(cb.halves[half].data()) : nullptr;
}

std::int32_t SoftwareDriver::sendMessage(std::int32_t selector, std::int32_t value) {
  if (callbacks_.asioMessage == nullptr) return 0;
  return callbacks_.asioMessage(selector, value, nullptr, nullptr);
}

void SoftwareDriver::askTimeInfo() {
  // Short-circuit order: the host is first asked whether it knows the kAsioSupportsTimeInfo
  // selector, and only then whether it takes time info. Both answers must be exactly 1.
  hostTimeInfo_ = allowTimeInfo_ && callbacks_.bufferSwitchTimeInfo != nullptr &&
                  sendMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo) == 1 &&
                  sendMessage(kAsioSupportsTimeInfo, 0) == 1;
}

void SoftwareDriver::runSwitch(int index) {
  if (!haveBuffers()) return;
  // The host is given the position at the start of the half. It is stored only after the callback
  // returns, so with 256 frames the switches report 0, 256, 512 and so on.
  const std::uint64_t before = position_.load();
  if (hostTimeInfo_) {
    ASIOTime time;
    time.timeInfo.speed = 1.0;
    time.timeInfo.systemTime = timeStampOf(steadyNanoseconds());
    time.timeInfo.samplePosition = samplesOf(before);
    time.timeInfo.sampleRate = rate_;
    callbacks_.bufferSwitchTimeInfo(&time, index, true);
  } else if (callbacks_.bufferSwitch != nullptr) {
    callbacks_.bufferSwitch(index, true);
  }
  // The position is atomic, so getSamplePosition can read it on the host thread while this runs on
  // the clock.
  position_.store(before + static_cast<std::uint64_t>(bufferFrames_));
}

}  // namespace corvane::platform::asio
