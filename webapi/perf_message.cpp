/*
 * Turns the perf counters' (group, graph) pairs into one JSON message. Graphs are bucketed by
 * group in the order groups first appear, and each bucket becomes a titled section. The first
 * graph of the global bucket is also copied to the top.
 */
#include "webapi/perf_message.h"

namespace corvane::webapi {

using json = nlohmann::json;

json perfMessage(std::vector<e_perf_graph> graphs)
{
    // A linear search keeps the groups in first-seen order.
    std::vector<std::pair<std::string, json>> groups;
    for (auto& [group, graph] : graphs) {
        auto it = groups.begin();
        while (it != groups.end() && it->first != group)
            ++it;
        if (it == groups.end()) {
            groups.emplace_back(group, json::array());
            it = groups.end() - 1;
        }
        it->second.push_back(std::move(graph));
    }

    json message;
    for (auto& [title, list] : groups) {
        // The global group still gets its own section below. With no graphs the loop never runs
        // and message stays null.
        if (title == "global")
            message["global"] = list.front();
        json s = json::object();
        s["title"] = title;
        s["graphs"] = std::move(list);
        message["sections"].push_back(std::move(s));
    }
    return message;
}

}  // namespace corvane::webapi
