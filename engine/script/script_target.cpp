/*
 * Parses host:port script targets and applies the address checks the senders rely on.
 * leadingInteger reads the port text the way atoi does, but clamps instead of overflowing.
 */
#include "engine/script/script_target.h"

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <vector>

#include "foundation/nkx/str.h"

namespace corvane::script {

long long leadingInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping just past INT_MAX + 1 keeps the product within long long. It still lets -2147483648
    // come out exact, because 2147483648 itself does not trigger the break.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // clamped below
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

e_target parseTarget(const std::string& text) {
  std::vector<std::string> parts;
  nkx::str::split(text, parts, ':');
  e_target t;
  if (!parts.empty()) t.host = parts[0];
  // A target with no ':' leaves the port at 0, which isValidPort rejects.
  if (parts.size() > 1) t.port = static_cast<int>(leadingInteger(parts[1]));
  return t;
}

bool isValidPort(int port) { return port >= 1 && port <= 65535; }

std::optional<std::uint32_t> parseDottedIPv4(const std::string& host) {
  in_addr addr{};
  // inet_pton takes exactly four decimal parts, never a name.
  if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return std::nullopt;
  const std::uint32_t a = ntohl(addr.s_addr);
  if (a == 0) return std::nullopt;
  return a;
}

bool isBroadcastAddress(std::uint32_t hostOrderAddress) { return (hostOrderAddress & 0xFFu) == 0xFFu; }

}  // namespace corvane::script
