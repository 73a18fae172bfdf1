#pragma once
// The player's communication settings as the front end shows them: host
// addresses, the listening addresses of the web, OSC and TCP servers, the
// OSC prefix and the OSC send targets. "cmd?req=textinfo" gives it as text,
// "cmd?req=sysinfo" as a collapsible section.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {
class Engine;
}

namespace corvane::webapi {

struct CommSummary {
    std::vector<std::string> hostAddresses;
    std::vector<std::string> http;      // "host:port" of each listener
    std::string oscPrefix;
    std::vector<std::string> oscListen; // "host:port"
    std::vector<std::string> oscSend;   // "host:port", variables expanded
    std::vector<std::string> tcp;       // "host:port"

    // Reads the "comm" group and the comm settings under the render lock.
    // False when the group, one of its four servers or the configuration
    // is missing.
    static bool collect(Engine& engine, CommSummary& out);

    // One "osc-send" line after variable expansion as "host:port"; the port
    // is 0 when it is missing or no number.
    static std::string sendTarget(const std::string& expandedLine);

    std::string text() const;
    nlohmann::json sysinfo() const;
};

}  // namespace corvane::webapi
