#pragma once
// One message of the perf channel: every counter's graph, grouped into
// sections by the counters' group names in the order the names first
// appear, with the first graph of the group "global" on top.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::webapi {

// A counter's group name and its graph (corvane::Perf::toGraphJson).
using e_perf_graph = std::pair<std::string, nlohmann::json>;

// {"global": graph, "sections": [{"title", "graphs"}...]} for the graphs in
// counter order; null when there is none.
nlohmann::json perfMessage(std::vector<e_perf_graph> graphs);

}  // namespace corvane::webapi
