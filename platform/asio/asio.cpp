/*
 * Maps sample types to names and byte sizes through one table, and converts driver class ids
 * between Guid and text. The three sample-type lookups scan kTypes linearly and stop at the first
 * match. parseGuid checks the dashed layout and reads each field with readHex, storing the result
 * only once every field has parsed. formatGuid writes the braced upper-case form that parseGuid
 * reads back.
 */
#include "platform/asio/asio.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace corvane::platform::asio {

namespace {

// One row per sample type: its enum value, its text name and its bytes per sample.
struct e_type_name {
  ASIOSampleType type;
  const char* name;
  std::size_t bytes;
};
constexpr e_type_name kTypes[] = {
    {ASIOSTInt16LSB, "Int16LSB", 2},     {ASIOSTInt24LSB, "Int24LSB", 3},
    {ASIOSTInt32LSB, "Int32LSB", 4},     {ASIOSTFloat32LSB, "Float32LSB", 4},
    {ASIOSTFloat64LSB, "Float64LSB", 8}, {ASIOSTInt32MSB, "Int32MSB", 4},
};

// Reads `digits` hex digits at text[at]; false when any is not one.
bool readHex(const std::string& text, std::size_t at, std::size_t digits, std::uint64_t& out) {
  // A span running past the string fails before any character is read.
  if (at + digits > text.size()) return false;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  const auto r = std::from_chars(text.data() + at, text.data() + at + digits, out, 16);
  // The pointer check confirms that all `digits` characters were consumed.
  return r.ec == std::errc() && r.ptr == text.data() + at + digits;
}

}  // namespace

const char* sampleTypeName(ASIOSampleType type) {
  for (const e_type_name& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "";
}

bool sampleTypeFromName(const std::string& name, ASIOSampleType& type) {
  for (const e_type_name& t : kTypes) {
    if (name == t.name) {
      type = t.type;
      return true;
    }
  }
  return false;
}

std::size_t sampleTypeBytes(ASIOSampleType type) {
  for (const e_type_name& t : kTypes) {
    if (t.type == type) return t.bytes;
  }
  return 0;
}

bool parseGuid(const std::string& given, Guid& guid) {
  // Cleared first, so any failure leaves it zero.
  guid = Guid{};
  std::string text = given;
  // Braces are stripped only when both surround exactly 36 characters.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return false;
  }
  std::uint64_t v = 0;
  Guid g;
  if (!readHex(text, 0, 8, v)) return false;
  g.data1 = static_cast<std::uint32_t>(v);
  if (!readHex(text, 9, 4, v)) return false;
  g.data2 = static_cast<std::uint16_t>(v);
  if (!readHex(text, 14, 4, v)) return false;
  g.data3 = static_cast<std::uint16_t>(v);
  // Start of each data4 byte: two before the fourth dash, six after it.
  const std::size_t at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!readHex(text, at[i], 2, v)) return false;
    g.data4[i] = static_cast<std::uint8_t>(v);
  }
  // The only write of the parsed value, so a parse failing midway leaves the caller's guid at the
  // cleared value.
  guid = g;
  return true;
}

std::string formatGuid(const Guid& g) {
  // {{ and }} are literal braces; each field is zero-padded upper-case hex, so any Guid gives 38
  // characters.
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                     g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

}  // namespace corvane::platform::asio
