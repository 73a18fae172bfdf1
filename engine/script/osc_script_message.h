#pragma once

// The OSC datagram of an "OSC>" script line: one bundle, time-tagged with
// the steady clock in microseconds, holding one message with the line's
// address and its "i" and "f" arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::script {

struct e_osc_arg {
  char tag = 'i';  // 'i' or 'f'
  std::int32_t i = 0;
  float f = 0.0f;
};

// One argument part "type:value" (both trimmed). Types other than "i" and
// "f" give false: the argument is left out.
bool parseOscArgument(const std::string& part, e_osc_arg& out);

// The arguments of parts[first..], in order, without the ones left out.
std::vector<e_osc_arg> parseOscArguments(const std::vector<std::string>& parts, std::size_t first);

// Microseconds of the steady clock.
std::uint64_t steadyTimeTag();

// Writes the bundle into a buffer of kOscBufferSize bytes. False, out
// empty, when the message does not fit.
inline constexpr std::size_t kOscBufferSize = 65536;
bool writeOscBundle(std::uint64_t timeTag, const std::string& address,
                    const std::vector<e_osc_arg>& args, std::vector<std::byte>& out);

}  // namespace corvane::script
