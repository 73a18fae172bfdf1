#pragma once

// The body of GET net/info: where a browser reaches the player and the
// service. Each non-empty line of the comm setting "url" adds
// "localhost:<port>" to "corvane" and "localhost:<port+1>" to "service",
// then its host with the same ports; the host "*" stands for every host
// address. Without any line the two are localhost:80 and localhost:81.
//
//   {"config": null, "corvane": ["localhost:8123", ...], "service": ["localhost:8124", ...]}

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

nlohmann::json netInfo(const std::string& url, const std::vector<std::string>& hostAddresses);

} // namespace corvane
