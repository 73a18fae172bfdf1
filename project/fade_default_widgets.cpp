/*
 * Fills the shared fade and mapping defaults into a values tree, and adds the three fade time
 * faders to an inspector section.
 */
#include "project/fade_default_widgets.h"

#include <utility>

#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"

namespace corvane::project {

// Fades and mapping start off, with 1-second times, fade type "none", and a centred "fit" mapping
// at zero position, size and z.
void setFadeAndMappingDefaults(nlohmann::json& values) {
  nkx::jpath::set(values, "def.fade.use", false);
  nkx::jpath::set(values, "def.fade.in_time", 1);
  nkx::jpath::set(values, "def.fade.out_time", 1);
  nkx::jpath::set(values, "def.fade.cross_time", 1);
  nkx::jpath::set(values, "def.fade.type", "none");
  nkx::jpath::set(values, "def.mapping.use", false);
  nkx::jpath::set(values, "def.mapping.type", "fit");
  nkx::jpath::set(values, "def.mapping.pos", "center");
  nkx::jpath::set(values, "def.mapping.x", 0);
  nkx::jpath::set(values, "def.mapping.y", 0);
  nkx::jpath::set(values, "def.mapping.w", 0);
  nkx::jpath::set(values, "def.mapping.h", 0);
  nkx::jpath::set(values, "def.mapping.z", 0);
}

void appendFadeTimeFaders(nlohmann::json& section) {
  // The three faders share one parameter block, 0 to 10 seconds in steps of 0.1. Only path and
  // label differ, set after parsing, in the order in, out, cross time.
  for (const auto& [path, label] : {std::pair{"def.fade.in_time", "In"},
                                    std::pair{"def.fade.out_time", "Out"},
                                    std::pair{"def.fade.cross_time", "Lenght"}}) {
    nlohmann::json f = widget::fromText(R"({"type": "input-fader", "params": {"min": 0, "max": 10,
        "step": 0.1, "precision": 0.1, "suffix": "s", "disabled": false}})");
    f["path"] = path;
    f["label"] = label;
    widget::appendItem(section, std::move(f));
  }
}

}  // namespace corvane::project
