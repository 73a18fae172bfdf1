#pragma once

// Creating a driver in place of COM's CoCreateInstance: the server path that
// the driver list gives for a class names a built-in driver.
//
//   "builtin:null"     NullDriver: clocked by its own thread, optional WAV capture
//   "builtin:stepped"  SteppedDriver: one buffer switch per step() call (tests)
//
// Any other server (a file path) cannot be loaded on Linux.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/asio/asio.h"

namespace corvane::platform::asio {

// Result codes, in COM's numbering.
inline constexpr std::uint32_t kCreateOk = 0;
inline constexpr std::uint32_t kClassNotRegistered = 0x80040154;

// What a driver is made with: its "settings" from the driver list and the
// folder of that list (relative paths in the settings are read from it).
struct e_driver_setup {
  nlohmann::json settings = nlohmann::json::object();
  std::filesystem::path folder;
};

// *driver is set on success (kCreateOk) and null otherwise.
std::uint32_t createInstance(const std::string& server, const e_driver_setup& setup, IASIO** driver);

// The message text of a result's low 16 bits; "" when there is none.
std::string resultText(std::uint32_t result);

}  // namespace corvane::platform::asio
