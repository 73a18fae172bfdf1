#pragma once

// The "def.fade.*" and "def.mapping.*" defaults that compositions and tracks
// both carry for new media, and the faders their inspectors show for them.

#include <nlohmann/json.hpp>

namespace corvane::project {

// Writes the defaults in their schema order.
void setFadeAndMappingDefaults(nlohmann::json& values);

void appendFadeTimeFaders(nlohmann::json& section);

}  // namespace corvane::project
