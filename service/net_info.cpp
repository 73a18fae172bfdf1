/*
 * Turns the listener lines of the url setting into the net/info reply, pairing each player address
 * in "corvane" with the same host at the next port in "service".
 */
#include "service/net_info.h"

#include <fmt/format.h>

#include "network/http/http_listeners.h"

namespace corvane {

nlohmann::json netInfo(const std::string& url, const std::vector<std::string>& hostAddresses)
{
    nlohmann::json corvane = nlohmann::json::array();
    nlohmann::json service = nlohmann::json::array();
    auto add = [&](const std::string& host, int port) {
        corvane.push_back(fmt::format("{}:{}", host, port));
        service.push_back(fmt::format("{}:{}", host, port + 1));
    };
    for (const HttpListeners::e_line& line : HttpListeners::lines(url)) {
        add("localhost", line.port);
        if (line.host == "*") {
            for (const std::string& address : hostAddresses)
                add(address, line.port);
        } else {
            add(line.host, line.port);
        }
    }
    if (service.empty())
        add("localhost", 80);
    return {{"config", nullptr}, {"corvane", std::move(corvane)}, {"service", std::move(service)}};
}

} // namespace corvane
