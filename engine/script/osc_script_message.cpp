/*
 * Turns textual OSC arguments such as i:42 or f:0.5 into typed values and writes them, with an
 * address, into one OSC bundle in a byte buffer. parseOscArguments keeps only parts with a known
 * type, and writeOscBundle sizes the message's type tags from that filtered list.
 */
#include "engine/script/osc_script_message.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/script/script_target.h"
#include "foundation/nkx/str.h"
#include "network/osc/osc_error.h"
#include "network/osc/osc_packet.h"

namespace corvane::script {

namespace {

float toFloat(const std::string& text) {
  // Text that strtod cannot read gives 0; a value such as 1e39 saturates to +inf.
  const double d = std::strtod(text.c_str(), nullptr);
  // Narrowing a double beyond the float range is undefined; saturate instead.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace

bool parseOscArgument(const std::string& part, e_osc_arg& out) {
  std::vector<std::string> pieces;
  nkx::str::split(part, pieces, ':');
  // The type is the text before the first ':' and the value the text after it; anything past a
  // second ':' is ignored, so f:1:2 gives 1.
  const std::string type = pieces.empty() ? std::string() : nkx::str::trim(pieces[0]);
  const std::string value = pieces.size() > 1 ? nkx::str::trim(pieces[1]) : std::string();
  if (type == "i") {
    out = e_osc_arg{'i', static_cast<std::int32_t>(leadingInteger(value)), 0.0f};
    return true;
  }
  if (type == "f") {
    out = e_osc_arg{'f', 0, toFloat(value)};
    return true;
  }
  // An unknown or empty type leaves out untouched, and parseOscArguments drops that part.
  return false;
}

std::vector<e_osc_arg> parseOscArguments(const std::vector<std::string>& parts, std::size_t first) {
  std::vector<e_osc_arg> args;
  for (std::size_t i = first; i < parts.size(); ++i) {
    e_osc_arg a;
    if (parseOscArgument(parts[i], a)) args.push_back(a);
  }
  return args;
}

std::uint64_t steadyTimeTag() {
  // Microseconds of the monotonic steady clock, not wall-clock time.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

bool writeOscBundle(std::uint64_t timeTag, const std::string& address,
                    const std::vector<e_osc_arg>& args, std::vector<std::byte>& out) {
  out.assign(kOscBufferSize, std::byte{0});
  try {
    OSCPP::Client::Packet packet(out.data(), out.size());
    // The type-tag field is sized for every argument the line carries.
    packet.openBundle(timeTag).openMessage(address, args.size());
    for (const e_osc_arg& a : args) {
      if (a.tag == 'i')
        packet.int32(a.i);
      else
        packet.float32(a.f);
    }
    packet.closeMessage().closeBundle();
    // Trims the zeroed buffer to the bytes written; any std::exception from the writer empties out
    // and answers false.
    out.resize(packet.size());
    return true;
  } catch (const std::exception&) {
    out.clear();
    return false;
  }
}

}  // namespace corvane::script
