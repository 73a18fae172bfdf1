#pragma once

// The 16-byte calibration key handed to the warp library: a setting of the
// installation, kept in the work folder's private file "config/zwf-key"
// (32 hexadecimal digits, mode 0600). It is never put in object values or
// logged.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::th::zwf {

using CalibrationKey = std::array<std::uint8_t, 16>;

inline constexpr const char* kCalibrationKeyFile = "config/zwf-key";

// The key of the work folder; all zeros when the file is missing. A file
// that others may read, or that is no key, is not used: `problem` says why
// (without the key) and the key is all zeros.
CalibrationKey readCalibrationKey(const std::filesystem::path& workFolder, std::string& problem);

}  // namespace corvane::th::zwf
