/*
 * Timeline marker that, when fired, carries out one action on its composition: seek, pause, stop,
 * run a script, or fire another marker by name. fire starts fireChain with an empty visited list.
 * fireChain looks up the owning composition on each call, so a marker outside a composition does
 * nothing and reports false. onValueChange keeps the ID and a number-following name in step, and
 * refuses a name another marker of the same composition already has. getLayout rebuilds the
 * inspector on every call, lists the other markers' names as jump targets, and uses hideAllBut so
 * each action type shows only its own fields.
 */
#include "project/cue.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"
#include "project/composition.h"

namespace corvane::project {

namespace {
// The five action fields, each shown by exactly one action type; hideAllBut returns the ones a
// type hides.
constexpr const char* kHideAll[] = {"action.time", "action.id", "action.zwf", "action.screen",
                                    "action.code"};

// Keeps the order of kHideAll and drops every entry named in shown: {"action.time"} gives id, zwf,
// screen and code, and an empty list hides all five.
std::vector<std::string> hideAllBut(std::initializer_list<std::string_view> shown) {
  std::vector<std::string> out;
  for (const char* p : kHideAll) {
    bool keep = false;
    for (std::string_view s : shown) keep = keep || s == p;
    if (!keep) out.emplace_back(p);
  }
  return out;
}
}  // namespace

// Defaults: an active custom action with an empty script, a jump time of 0 and empty targets;
// egroup starts at 0.
Cue::Cue(Obj* parent, std::string name) : ProjectObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "_title", "Composition Cue");
  nkx::jpath::set(values_, "ui_color", "#aaaaaa");
  nkx::jpath::set(values_, "name", "Cue");
  nkx::jpath::set(values_, "time-offset", 0.0);
  nkx::jpath::set(values_, "index", 0);
  nkx::jpath::set(values_, "active", true);
  nkx::jpath::set(values_, "show-guide", false);
  nkx::jpath::set(values_, "action.type", "custom");
  nkx::jpath::set(values_, "action.time", 0);
  nkx::jpath::set(values_, "action.id", "");
  nkx::jpath::set(values_, "action.zwf", "");
  nkx::jpath::set(values_, "action.screen", "");
  nkx::jpath::set(values_, "action.code", "");
  nkx::jpath::set(values_, "egroup", 0);
}

Composition* Cue::composition() const { return findParent<Composition>(); }

// The time argument is not used, and each call starts a fresh visited list, so the loop guard
// covers one firing only.
bool Cue::fire(double) {
  std::vector<const Cue*> visited;
  return fireChain(visited);
}

bool Cue::fireChain(std::vector<const Cue*>& visited) {
  // Recorded first, so a jump chain that leads back to this marker is caught below.
  visited.push_back(this);
  Composition* comp = composition();
  if (comp == nullptr) return false;
  const std::string type = nkx::jpath::getString(values_, "action.type", "");
  if (type == "jump-to-time") {
    comp->seek(nkx::jpath::getFloat(values_, "action.time", 0.0f), 0.0);
  } else if (type == "jump-to-cue") {
    const std::string id = nkx::jpath::getString(values_, "action.id", "");
    // Only the first other marker whose "name" equals action.id is fired; with no match nothing
    // happens and true is still returned.
    for (Cue* other : comp->getChildrenExact<Cue>(true)) {
      if (other == this || nkx::jpath::getString(other->values(), "name", "") != id) continue;
      // Markers that name each other would fire without end: a chain
      // stops at the first marker it has fired already.
      if (std::find(visited.begin(), visited.end(), other) != visited.end()) {
        // Example: A jumps to B and B jumps back to A; A fires with visited [A], B fires with [A,
        // B], B finds A in the list, logs this error and stops.
        error("jump-to-cue from {} comes back to {}; the chain stops", name_, other->name());
        break;
      }
      // The nested result is not checked; this call returns true regardless.
      other->fireChain(visited);
      break;
    }
  } else if (type == "pause") {
    comp->pause();
  } else if (type == "stop") {
    comp->stop();
  } else if (type == "custom") {
    // The script text goes to the composition as it is; an empty action.code is still passed.
    comp->processScript(nkx::jpath::getString(values_, "action.code", ""));
  }
  // Any other type, such as "calibration", runs nothing here and still returns true.
  return true;
}

bool Cue::onValueChange(const std::string& path, json& target, const json& value) {
  if (path == "_varname") {
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    // A non-text value becomes an empty text, giving the name "cue"; the value itself is still
    // written to the target below.
    name_ = fmt::format("cue{}", text);
    // A name given from the number follows the number.
    const std::string shown = nkx::jpath::getString(values_, "name", "");
    // Only names of the form "Cue" plus a digit are renamed: "Cue3" with ID "7" becomes "Cue7",
    // while "Intro" or a bare "Cue" stays as it is.
    if (shown.size() >= 4 && shown.starts_with("Cue") &&
        std::isdigit(static_cast<unsigned char>(shown[3])))
      nkx::jpath::set(values_, "name", fmt::format("Cue{}", text));
  } else if (path == "name") {
    const std::string wanted = value.get<std::string>();  // a non-text is refused by the write
    // Without a composition no uniqueness check runs and the name is accepted.
    if (Composition* comp = composition()) {
      for (Cue* other : comp->getChildrenExact<Cue>(true)) {
        if (other == this) continue;
        if (nkx::jpath::getString(other->values(), "name", "") == wanted) {
          // The text is left in message_, and the false return keeps the old name.
          nkx::jpath::set(message_, "message", "Cue name already exists");
          return false;
        }
      }
    }
  }
  target = value;
  return true;
}

json Cue::getLayout() {
  // Refreshed from name_ so the ID edit shows the current name each time the layout is built.
  nkx::jpath::set(values_, "_varname", name_);
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "inspector-title", "path": "name",
      "label": "Cue"})"));
  widget::append(layout, widget::fromText(R"({"type": "inline-section", "items": [
      {"label": "ID", "path": "_varname", "type": "edit", "var_number": true, "refresh": true},
      {"label": "Color", "path": "ui_color", "type": "color_picker"},
      {"label": "Mute", "path": "active", "type": "switch", "inverse": true},
      {"label": "Guideline", "path": "show-guide", "type": "switch", "inverse": false}]})"));

  // Shared by the offset and the action time faders: no maximum, tenths of a second, shown as
  // time.
  const char* faderParams = R"({"min": 0, "step": 0.1, "precision": 0.1, "suffix": "s",
      "disabled": false, "format_to_time": true})";
  json time = widget::fromText(R"({"type": "section", "label": "Time", "items": []})");
  json offset = widget::fromText(R"({"type": "input-fader", "path": "time-offset",
      "label": "Offset"})");
  offset["params"] = widget::fromText(faderParams);
  widget::appendItem(time, std::move(offset));

  json action = widget::fromText(R"({"type": "section", "label": "Action", "items": []})");
  json type = widget::fromText(R"({"type": "select", "path": "action.type",
      "label": "Action type", "options": []})");
  // Each option carries the fields it hides: "custom" hides all but the script, and "pause" and
  // "stop" hide all five.
  widget::addOption(type, widget::option("custom", "Custom", hideAllBut({"action.code"})));
  widget::addOption(type, widget::option("pause", "Pause", hideAllBut({})));
  widget::addOption(type, widget::option("stop", "Stop", hideAllBut({})));
  widget::addOption(type, widget::option("jump-to-time", "Jump to time", hideAllBut({"action.time"})));
  widget::addOption(type, widget::option("jump-to-cue", "Jump to Cue", hideAllBut({"action.id"})));
  widget::addOption(type, widget::option("calibration", "Calibration",
                                         hideAllBut({"action.zwf", "action.screen"})));
  widget::appendItem(action, std::move(type));
  json actionTime = widget::fromText(R"({"type": "input-fader", "path": "action.time",
      "label": "Time"})");
  actionTime["params"] = widget::fromText(faderParams);
  widget::appendItem(action, std::move(actionTime));
  // The target list exists only inside a composition; its options are the other markers' names,
  // used as both value and label, so a marker never lists itself.
  if (Composition* comp = composition()) {
    json select = widget::fromText(R"({"type": "select", "path": "action.id", "label": "Cue",
        "options": []})");
    for (Cue* other : comp->getChildrenExact<Cue>(true)) {
      if (other == this) continue;
      const std::string n = nkx::jpath::getString(other->values(), "name", "");
      widget::addOption(select, n, n);
    }
    widget::appendItem(action, std::move(select));
  }
  widget::appendItem(action, widget::fromText(R"({"type": "dropzone_target",
      "path": "action.zwf", "label": "Calibration", "refresh": true})"));
  widget::appendItem(action, widget::fromText(R"({"type": "dropzone_screens",
      "path": "action.screen", "label": "Screen", "refresh": true})"));
  widget::appendItem(action, widget::fromText(R"({"type": "edit-multiline",
      "path": "action.code", "params": {"title": "", "btn": "", "height": "100px"},
      "autoupdate": true})"));

  json collapse = widget::fromText(R"({"type": "collapse-section", "always-visible": [0, 1, 2],
      "items": []})");
  widget::appendItem(collapse, std::move(time));
  widget::appendItem(collapse, std::move(action));
  widget::append(layout, std::move(collapse));
  return layout;
}

}  // namespace corvane::project
