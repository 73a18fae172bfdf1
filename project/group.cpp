/*
 * Sets up a track group's default values, reuses the field's value hook for every change, and
 * builds its inspector from fixed widget text.
 */
#include "project/group.h"

#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"
#include "project/field.h"

namespace corvane::project {

Group::Group(Obj* parent, std::string name) : ProjectObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "_title", "Composition Group");
  nkx::jpath::set(values_, "ui_color", "#aaaaaa");
  nkx::jpath::set(values_, "name", "Group");
  nkx::jpath::set(values_, "target", "");
  nkx::jpath::set(values_, "show", true);
  // Alpha and volume start at 100.0, with the group shown and unmuted.
  nkx::jpath::set(values_, "alpha", 100.0);
  nkx::jpath::set(values_, "audio.mute", false);
  nkx::jpath::set(values_, "audio.volume", 100.0);
}

bool Group::onValueChange(const std::string& path, json& target, const json& value) {
  // As for a field, every change is logged under this group and any "count" is clamped; all writes
  // are accepted.
  return Field::fieldValueChange(*this, path, target, value);
}

json Group::getLayout() {
  // Refreshed from name_ so the ID edit shows the current name.
  nkx::jpath::set(values_, "_varname", name_);
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "inspector-title", "label": "Group",
      "path": "name"})"));
  widget::append(layout, widget::fromText(R"({"type": "inline-section", "items": [
      {"type": "edit", "label": "ID", "path": "_varname", "var_number": true},
      {"type": "color_picker", "label": "Color", "path": "ui_color"},
      {"type": "visibility", "label": "Visibility", "path": "show", "inverse": false}]})"));
  // The only collapsible section is Audio. Its header holds the mute switch, shown inverted, and
  // it holds a 0 to 100 percent volume fader.
  widget::append(layout, widget::fromText(R"({"type": "collapse-section",
      "always-visible": [0, 1, 2], "items": [
      {"type": "section", "label": "Audio",
       "extra": {"type": "switch", "path": "audio.mute", "inverse": true}, "items": [
        {"type": "input-fader", "path": "audio.volume", "label": "Volume",
         "params": {"min": 0, "max": 100, "step": 1, "precision": 0, "suffix": "%",
                    "disabled": false}}]}]})"));
  return layout;
}

}  // namespace corvane::project
