#pragma once

// The ".zwf" calibration files of the warp library (zwf-format.md): a
// bounded, locale-free reader of a comma-separated list of files.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/warp/zento_warp_blend.h"

namespace zwb {

inline constexpr std::size_t kMaxFiles = 64;
inline constexpr std::size_t kMaxOutputs = 64;
inline constexpr std::uint64_t kMaxFileBytes = 16u << 20;
inline constexpr int kMaxGridSide = 1024;
inline constexpr std::size_t kMaxGridPoints = std::size_t{1} << 20;

struct e_grid_point {
  float u = 0;
  float v = 0;
  float blend = 0;
};

struct e_calibration_output {
  std::string name;
  int fileIndex = 0;
  int fileOutput = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int columns = 0;
  int rows = 0;
  std::vector<e_grid_point> grid;  // rows x columns, top row first
  float black = 0;
};

// Reads every file of the list into `outputs` (in list order). kOk, or
// kErrorFile / kErrorFormat / kErrorParameter with `outputs` empty.
ZWB_ERROR readCalibrationList(const std::string& list, std::vector<e_calibration_output>& outputs);

// One file's text (exposed for the reader's own checks).
ZWB_ERROR parseCalibration(const std::string& text, int fileIndex, std::vector<e_calibration_output>& outputs);

}  // namespace zwb
