#pragma once

// Where a script message goes: "host:port" after variable expansion, and
// the address rules of the datagram senders.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::script {

struct e_target {
  std::string host;  // "" when the text has none
  int port = 0;      // 0 when absent or not a number
};

// Splits at ':' with the list splitter; the port is the integer value of the
// second part (leading blanks, a sign and digits; anything else reads 0).
e_target parseTarget(const std::string& text);

// The leading integer of a text the way atoi reads it, clamped to the int
// range instead of overflowing.
long long leadingInteger(const std::string& text);

// Ports a message may go to.
bool isValidPort(int port);

// The address of a dotted IPv4 host text ("10.0.0.7"), in host byte order.
// Nothing for names, partial forms and 0.0.0.0 (which on this system would
// reach the player itself instead of going nowhere).
std::optional<std::uint32_t> parseDottedIPv4(const std::string& host);

// A datagram to this address goes out with SO_BROADCAST: its last byte is 255.
bool isBroadcastAddress(std::uint32_t hostOrderAddress);

}  // namespace corvane::script
