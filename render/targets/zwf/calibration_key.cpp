/*
 * Reads a calibration key from a fixed file of the work folder, written as 32 hexadecimal digits
 * with white space allowed among them. A missing file gives the default key and leaves problem
 * empty. A file that is not regular, is open to group or others, or whose text is not exactly 32
 * digits gives the default key and a message in problem.
 */
#include "render/targets/zwf/calibration_key.h"

#include <cctype>
#include <fstream>
#include <system_error>

namespace corvane::th::zwf {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CalibrationKey readCalibrationKey(const std::filesystem::path& workFolder, std::string& problem) {
  problem.clear();
  CalibrationKey key{};
  const std::filesystem::path file = workFolder / kCalibrationKeyFile;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // A failed status is treated like an absent file: nothing is reported.
  if (ec || !std::filesystem::exists(status)) return key;
  if (!std::filesystem::is_regular_file(status)) {
    problem = file.string() + " is no file";
    return key;
  }
  using std::filesystem::perms;
  if ((status.permissions() & (perms::group_all | perms::others_all)) != perms::none) {
    problem = file.string() + " may be read by others (it must be mode 0600): not used";
    return key;
  }
  std::ifstream in(file, std::ios::binary);
  char text[80] = {};
  // At most 80 bytes are read; digits after them are not seen.
  in.read(text, sizeof text);
  const std::size_t size = static_cast<std::size_t>(in.gcount());
  std::size_t digits = 0;
  CalibrationKey read{};
  for (std::size_t i = 0; i < size; ++i) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) continue;
    const int d = hexDigit(text[i]);
    // A 33rd digit is refused here, so digits / 2 never passes 15.
    if (d < 0 || digits >= 32) {
      problem = file.string() + " holds no key of 32 hexadecimal digits: not used";
      return key;
    }
    // Two digits make one byte, first digit high: "a1" gives 0xa1.
    read[digits / 2] = static_cast<std::uint8_t>(read[digits / 2] << 4 | d);
    ++digits;
  }
  if (digits != 32) {
    problem = file.string() + " holds no key of 32 hexadecimal digits: not used";
    return key;
  }
  return read;
}

}  // namespace corvane::th::zwf
