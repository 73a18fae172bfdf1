#pragma once

// The built-in null ASIO driver as an installation lists it for the real
// player: config/asio_drivers.json of a work folder naming it "Corvane
// Null", with the WAV file it writes what it plays to; and the reading of
// that file's little-endian header fields.
//
//   ASSERT_TRUE(test::writeNullDriverList(player.work, player.work / "capture" / "heard.wav"));
//   ... "asio-device": test::kNullDriverName ...
//   test::le32(bytes, 24);   // the sample rate

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/nkx/jpath.h"
#include "platform/asio/driver_list.h"

namespace corvane::test {

inline constexpr const char* kNullDriverName = "Corvane Null";

inline bool writeNullDriverList(const std::filesystem::path& work, const std::filesystem::path& capture) {
  namespace pa = platform::asio;
  const nlohmann::json list = {{"drivers", nlohmann::json::array({{{"key", "CorvaneNull"},
                                                                  {"clsid", pa::kNullDriverClass},
                                                                  {"description", kNullDriverName},
                                                                  {"settings", {{"capture", capture.string()}}}}})}};
  return nkx::jpath::saveFile(list, work / "config" / pa::kDriverListFile);
}

// The unsigned 32-bit little-endian number at byte `at`.
inline std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace corvane::test
