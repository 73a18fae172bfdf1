#pragma once
// Completion lists of the cue-script editor ("cmd?req=autocomplete"): the
// text typed so far, split at '.', decides the level and the candidates.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::webapi {

// {"path": text, "src": {"level", "item"}, "list"}. compositions are the
// names of the project's compositions in child order.
nlohmann::json autocomplete(const std::string& text, const std::vector<std::string>& compositions);

}  // namespace corvane::webapi
