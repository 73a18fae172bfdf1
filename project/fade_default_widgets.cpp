#include "project/fade_default_widgets.h"

#include <utility>

#include "foundation/widget/widget.h"

namespace corvane::project {

void appendFadeTimeFaders(nlohmann::json& section) {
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
