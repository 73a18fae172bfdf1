#pragma once

// Driver list files for the ASIO tests, and a stepped driver the host has
// created, with buffers for all its channels.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/asio/instance.h"
#include "platform/asio/driver_list.h"
#include "platform/asio/stepped_driver.h"
#include "support/engine_sandbox.h"

namespace corvane::test {

namespace pa = corvane::platform::asio;

inline nlohmann::json driverEntry(const char* clsid, const std::string& description,
                                  nlohmann::json settings = nlohmann::json::object()) {
  return {{"key", description}, {"clsid", clsid}, {"description", description}, {"settings", std::move(settings)}};
}
inline nlohmann::json steppedEntry(const std::string& description,
                                   nlohmann::json settings = nlohmann::json::object()) {
  return driverEntry(pa::kSteppedDriverClass, description, std::move(settings));
}
inline nlohmann::json nullEntry(const std::string& description,
                                nlohmann::json settings = nlohmann::json::object()) {
  return driverEntry(pa::kNullDriverClass, description, std::move(settings));
}

// Writes <work>/config/asio_drivers.json and returns its path. (A list, not
// a json: a braced json of one element would be that element.)
inline std::filesystem::path writeDriverList(const std::filesystem::path& work,
                                             const std::vector<nlohmann::json>& drivers,
                                             const nlohmann::json& classes = nlohmann::json::object()) {
  const std::filesystem::path file = work / "config" / pa::kDriverListFile;
  nlohmann::json list = nlohmann::json::object();
  list["drivers"] = drivers;
  list["classes"] = classes;
  EngineSandbox::writeFile(file, list.dump(2));
  return file;
}

// A driver list of its own, started, in a sandbox that keeps the log.
struct AsioHost {
  explicit AsioHost(std::initializer_list<nlohmann::json> drivers,
                    const nlohmann::json& classes = nlohmann::json::object()) {
    asio.setListFile(writeDriverList(box.work, std::vector<nlohmann::json>(drivers), classes));
    started = asio.start();
  }
  EngineSandbox box;
  nkx::ASIO::Instance asio;
  bool started = false;
};

// Creates the driver, makes buffers for every channel at its preferred size,
// installs the process callback and starts it; false when any step fails.
inline bool runDriver(nkx::ASIO::Driver& driver, nkx::ASIO::Driver::ProcessCallback process = {}) {
  nkx::ASIO::Driver::e_buffer_sizes sizes;
  if (!driver.create() || !driver.getBufferSize(sizes)) return false;
  if (!driver.createBuffers(driver.inputCount() + driver.outputCount(), sizes.preferred)) return false;
  driver.setProcessCallback(std::move(process));
  return driver.start();
}

// The same for a stepped driver: the driver behind it, or null.
inline pa::SteppedDriver* runStepped(nkx::ASIO::Driver& driver,
                                     nkx::ASIO::Driver::ProcessCallback process = {}) {
  return runDriver(driver, std::move(process)) ? pa::SteppedDriver::latest() : nullptr;
}

}  // namespace corvane::test
