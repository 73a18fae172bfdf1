#pragma once

// The three "def.fade.*_time" faders that the composition and track
// inspectors both show under their "Fade Default" section.

#include <nlohmann/json.hpp>

namespace corvane::project {

void appendFadeTimeFaders(nlohmann::json& section);

}  // namespace corvane::project
