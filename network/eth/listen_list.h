#pragma once
// The listen lists of the comm settings "url", "tcp-listen" and "osc-listen":
// one "host:port" per line. "*" stands for every host address of the
// machine (one listener each); a quoted host may hold ':'.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::eth {

struct e_listen {
    std::string host;
    int port = 0; // 0 when the line has none: that listener fails to start

    bool operator==(const e_listen&) const = default;
};

// Lines are cut at LF; empty lines are skipped; a CR before the LF stays in
// the line (the port's number parse stops at it). A line without ':' gives
// its text as host and port 0; ":8000" gives host "".
std::vector<e_listen> parseListenList(std::string_view text, const std::vector<std::string>& hostAddresses);

// Leading blanks, a sign and decimal digits; 0 when there are none.
int parsePort(std::string_view text);

} // namespace corvane::eth
