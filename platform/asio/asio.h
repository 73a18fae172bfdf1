#pragma once

// Our own ASIO driver interface: the calls, records and message numbers the
// player's driver host makes and reads. Linux has no ASIO, so the drivers
// behind it are the built-in software drivers of this folder (a clocked null
// driver and a stepped driver for tests), listed in a driver list file in
// place of the registry (driver_list.h) and created by createInstance
// (drivers.h) in place of COM.
//
// A driver calls back into the host through ASIOCallbacks from the thread
// that runs its clock; everything else is called by the host's own thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::platform::asio {

// Result of most driver calls; ASE_OK and ASE_SUCCESS both mean success.
enum ASIOError : std::int32_t {
  ASE_OK = 0,
  ASE_SUCCESS = 1,
  ASE_NotPresent = -1000,
  ASE_HWMalfunction,
  ASE_InvalidParameter,
  ASE_InvalidMode,
  ASE_SPNotAdvancing,
  ASE_NoClock,
  ASE_NoMemory,
};
inline bool succeeded(ASIOError e) { return e == ASE_OK || e == ASE_SUCCESS; }

// Layout of one channel's samples in its driver buffers. The host converts
// only ASIOSTInt32LSB (32-bit signed integers, little-endian).
enum ASIOSampleType : std::int32_t {
  ASIOSTInt16LSB = 0,
  ASIOSTInt24LSB = 1,
  ASIOSTInt32LSB = 2,
  ASIOSTFloat32LSB = 3,
  ASIOSTFloat64LSB = 4,
  ASIOSTInt32MSB = 5,
};
// "Int32LSB" and the like; "" for an unknown type.
const char* sampleTypeName(ASIOSampleType type);
// The type of a name above; false when the name is none of them.
bool sampleTypeFromName(const std::string& name, ASIOSampleType& type);
// Bytes of one sample of the type (0 for an unknown type).
std::size_t sampleTypeBytes(ASIOSampleType type);

// Selectors of asioMessage.
enum ASIOMessageSelector : std::int32_t {
  kAsioSelectorSupported = 1,  // value: the selector asked about; 1 when the host answers it
  kAsioEngineVersion,          // the host's interface version
  kAsioResetRequest,           // the driver asks to be stopped, disposed and created again
  kAsioBufferSizeChange,       // the driver's buffer size changed (value: the new size)
  kAsioResyncRequest,          // the driver lost sync: stop and start it again
  kAsioLatenciesChanged,
  kAsioSupportsTimeInfo,       // the host takes bufferSwitchTimeInfo
  kAsioSupportsTimeCode,
  kAsioSupportsInputMonitor,
};

// A 64-bit count split in two 32-bit halves, as the records carry it.
struct ASIOSamples {
  std::uint32_t hi = 0;
  std::uint32_t lo = 0;
};
struct ASIOTimeStamp {
  std::uint32_t hi = 0;
  std::uint32_t lo = 0;
};
inline std::uint64_t toUint64(const ASIOSamples& s) { return (std::uint64_t{s.hi} << 32) | s.lo; }
inline std::uint64_t toUint64(const ASIOTimeStamp& s) { return (std::uint64_t{s.hi} << 32) | s.lo; }
inline ASIOSamples samplesOf(std::uint64_t v) {
  return {static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
}
inline ASIOTimeStamp timeStampOf(std::uint64_t v) {
  return {static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
}

// Time information of one buffer switch.
struct AsioTimeInfo {
  double speed = 0.0;            // 1.0 while running
  ASIOTimeStamp systemTime;      // nanoseconds of the host's steady clock
  ASIOSamples samplePosition;    // sample frames played since start
  double sampleRate = 0.0;
  std::uint32_t flags = 0;
};
struct ASIOTime {
  AsioTimeInfo timeInfo;
};

// One entry of the table handed to createBuffers: which channel, and the two
// halves of its double buffer (filled by the driver).
struct ASIOBufferInfo {
  bool isInput = false;
  std::int32_t channelNum = 0;
  void* buffers[2] = {nullptr, nullptr};
};

struct ASIOChannelInfo {
  std::int32_t channel = 0;  // asked for
  bool isInput = false;      // asked for
  bool isActive = false;     // a buffer exists for it
  std::int32_t channelGroup = 0;
  ASIOSampleType type = ASIOSTInt32LSB;
  char name[32] = {};
};

struct ASIODriverInfo {
  std::int32_t asioVersion = 0;
  std::int32_t driverVersion = 0;
  char name[32] = {};
  char errorMessage[124] = {};
  void* sysRef = nullptr;
};

// What the host gives the driver at createBuffers. Plain functions: the
// driver calls them from its own clock thread.
struct ASIOCallbacks {
  // Half `index` of every buffer is due; `directProcess` is informational.
  void (*bufferSwitch)(std::int32_t index, bool directProcess) = nullptr;
  void (*sampleRateDidChange)(double rate) = nullptr;
  std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message,
                              double* opt) = nullptr;
  // The same as bufferSwitch, with the time of the switch; returns null.
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, std::int32_t index,
                                    bool directProcess) = nullptr;
};

// The driver interface. A created driver is owned by its creator and ended
// with Release (never deleted directly).
class IASIO {
 public:
  // sysHandle: nothing on Linux (null). False when the driver cannot run;
  // getErrorMessage then says why.
  virtual bool init(void* sysHandle) = 0;
  // Copies the name, at most 32 bytes with the terminator.
  virtual void getDriverName(char* name) = 0;
  virtual std::int32_t getDriverVersion() = 0;
  // Copies the last error text, at most 124 bytes with the terminator.
  virtual void getErrorMessage(char* text) = 0;
  virtual ASIOError start() = 0;
  virtual ASIOError stop() = 0;
  virtual ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) = 0;
  virtual ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                  std::int32_t* preferredSize, std::int32_t* granularity) = 0;
  virtual ASIOError getSampleRate(double* rate) = 0;
  virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) = 0;
  // info->channel and info->isInput say which channel; the rest is filled.
  virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
  // Makes the double buffers of the listed channels (bufferSize sample
  // frames each) and keeps the callbacks for the clock.
  virtual ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count,
                                  std::int32_t bufferSize, const ASIOCallbacks* callbacks) = 0;
  virtual ASIOError disposeBuffers() = 0;
  // Ends the driver: stops its clock and frees it.
  virtual void Release() = 0;

 protected:
  virtual ~IASIO() = default;
};

// Class id of a driver: a GUID, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  bool operator==(const Guid&) const = default;
};
// False (guid left zero) when the text is not that form (braces optional).
bool parseGuid(const std::string& text, Guid& guid);
std::string formatGuid(const Guid& guid);

}  // namespace corvane::platform::asio
