/*
 * A Screen keeps its own settings in values_ and takes its output placement from the first System
 * child of its project. Width and height come from the "w" and "h" texts when set, otherwise from
 * outputRect. onSetValue and onCommand pass output-list, picker and refresh requests on to that
 * System, and getLayout copies the System's output list into the screen's values before building
 * the inspector description, so the widgets' paths find current data.
 */
#include "project/screen.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/widget/widget.h"
#include "project/json_walk.h"
#include "project/project.h"
#include "project/screen_gl.h"  // the GL half the screen owns
#include "project/system.h"

namespace corvane::project {

Screen::Screen(Obj* parent, std::string name) : ProjectObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "_title", "Screen");
  nkx::jpath::set(values_, "ui_color", "#aaaaaa");
  nkx::jpath::set(values_, "name", "Screen");
  // "zwf", "w" and "h" start empty: no calibration, and the size follows the output.
  nkx::jpath::set(values_, "zwf", "");
  nkx::jpath::set(values_, "show", true);
  nkx::jpath::set(values_, "w", "");
  nkx::jpath::set(values_, "h", "");
  nkx::jpath::set(values_, "zwfpar.inputGamma", 2.2f);
  nkx::jpath::set(values_, "zwfpar.blackScale", 1.0f);
  nkx::jpath::set(values_, "zwfpar.blackDarkAdjust", 0.5f);
  nkx::jpath::set(values_, "zwfpar.blackBrightAdjust", 0.5f);
}

int Screen::getWidth() const {
  const std::string w = nkx::jpath::getString(values_, "w", "");
  // A non-empty text overrides the output width whatever outputRect holds; getHeight works the
  // same way with "h".
  return w.empty() ? outputRect.w : atoiText(w);
}

int Screen::getHeight() const {
  const std::string h = nkx::jpath::getString(values_, "h", "");
  return h.empty() ? outputRect.h : atoiText(h);
}

System* Screen::findSystem() const {
  Project* project = findProject();
  if (project == nullptr) return nullptr;
  // Null outside a project or when the project has no System; with several, the first listed is
  // used.
  const std::vector<System*> systems = project->getChildren<System>();
  return systems.empty() ? nullptr : systems.front();
}

e_rect Screen::getOutputRect() const {
  const System* system = findSystem();
  if (system == nullptr) return {};
  const e_rect all = system->getOutputRect("", true);
  const e_rect mine = system->getOutputRect(name_, false);
  // The screen's output relative to the System's rectangle for all outputs. Example: that
  // rectangle at (-1920, 0) and this screen's at (0, 0, 1920, 1080) give (1920, 0, 1920, 1080).
  // Without a System the rect is all zero.
  return {mine.x - all.x, mine.y - all.y, mine.w, mine.h};
}

bool Screen::onSetValue(const std::string& path, const json& value) {
  std::vector<std::string> keys;
  nkx::str::split(path, keys, '.');
  auto keysAre = [&keys](std::initializer_list<const char*> want) {
    // A prefix match: "output-list.2" matches {"output-list"} as well.
    if (keys.size() < want.size()) return false;
    std::size_t i = 0;
    for (const char* k : want)
      if (keys[i++] != k) return false;
    return true;
  };

  if (keysAre({"output-list"})) {
    System* system = findSystem();
    // Without a System the write is accepted and dropped.
    if (system == nullptr) return true;
    // A record of the last list a client sent; nothing reads it back.
    nkx::jpath::saveFile(value, "output-list.json");
    nkx::jpath::set(system->values(), "output-list", value);
    const e_rect box = system->getOutputRect("", true);
    log("{},{} {}x{}", box.x, box.y, box.w, box.h);
    return true;
  }
  for (const char* member : {"target.sys-displays.displays", "target.sys-displays.splits.items"}) {
    std::vector<std::string> want;
    nkx::str::split(member, want, '.');
    // Matches when the path starts with the member's keys, so deeper writes below the member are
    // handled the same way.
    if (keys.size() < want.size() || !std::equal(want.begin(), want.end(), keys.begin()))
      continue;
    if (System* system = findSystem()) {
      // The member is found by its full path in the written values object.
      const std::string stored =
          want.size() == 3 ? "target.sys-displays" : "target.sys-displays.splits.items";
      // For the displays member the whole target.sys-displays object of the written values is
      // stored; for the split items only that list. Both go into the System's values, and the
      // write counts as handled even without a System.
      const std::string lookup = want.size() == 3 ? "target.sys-displays" : member;
      nkx::jpath::set(system->values(), stored, nkx::jpath::find(value, lookup));
    }
    return true;
  }
  return false;
}

bool Screen::onCommand(const std::string& text) {
  log("Command = {}", text);
  if (text == "refresh-outputs") {
    if (System* system = findSystem()) system->refreshAll();
  }
  // Every command counts as handled; only "refresh-outputs" does anything.
  return true;
}

json Screen::getLayout() {
  // getLayout writes into values_: _varname and the System's output list are refreshed so the
  // inspector's "_varname" and "output-list" paths read current data.
  nkx::jpath::set(values_, "_varname", name_);
  const System* system = findSystem();
  if (system != nullptr)
    nkx::jpath::set(values_, "output-list", nkx::jpath::find(system->values(), "output-list"));

  json layout;
  widget::append(layout, widget::fromText(R"({"type": "inspector-title", "label": "Screen",
      "path": "name"})"));
  widget::append(layout, widget::fromText(R"({"type": "inline-section", "items": [
      {"label": "ID", "path": "_varname", "type": "edit", "var_number": true},
      {"label": "Color", "path": "ui_color", "type": "color_picker", "refresh_filebrowser": true},
      {"inverse": true, "label": "Mute", "path": "show", "type": "switch"}]})"));
  json sss = widget::fromText(R"({"type": "sss", "label": "Field"})");
  sss["screen_uid"] = uid_;
  json section = widget::fromText(R"({"type": "section", "items": []})");
  widget::appendItem(section, std::move(sss));
  widget::append(layout, std::move(section));
  widget::append(layout, widget::fromText(R"({"type": "dropzone_target", "path": "zwf",
      "label": "Calibration", "refresh": true})"));
  widget::append(layout, widget::fromText(R"({"type": "input-pair", "paths": ["w", "h"],
      "label": "Size", "params": {"disabled": false, "separator": ","}})"));

  json splits = widget::fromText(R"({"type": "splits", "refresh": true, "label": "",
      "path": "output-list"})");
  // The splits widget is tied to the System's uid, "0" without one, and to this screen's name.
  splits["uid"] = std::to_string(system != nullptr ? system->uid() : 0);
  splits["owner"] = name_;
  splits["owner-name"] = nkx::jpath::getString(values_, "name", "");
  json output = widget::fromText(R"({"type": "section", "label": "Output", "items": []})");
  widget::appendItem(output, std::move(splits));
  widget::appendItem(output, widget::fromText(R"({"type": "btn-action", "label": "",
      "refresh": true, "text": "Refresh", "value": "refresh-outputs",
      "actions": ["reload_inspector"], "confirm": "Sure to refresh outputs?"})"));
  json adjust = widget::fromText(R"({"type": "section", "label": "Adjust", "items": [
      {"type": "input-fader", "path": "zwfpar.inputGamma", "label": "Input Gamma",
       "params": {"min": 0.0, "max": 5.0, "step": 0.01, "precision": 0.01, "suffix": "",
                  "disabled": false, "format_to_time": false}},
      {"type": "input-fader", "path": "zwfpar.blackScale", "label": "Black Scale",
       "params": {"min": 0.0, "max": 5.0, "step": 0.01, "precision": 0.01, "suffix": "",
                  "disabled": false, "format_to_time": false}},
      {"type": "input-fader", "path": "zwfpar.blackDarkAdjust", "label": "B. Dark Adjust",
       "params": {"min": 0.0, "max": 1.0, "step": 0.01, "precision": 0.01, "suffix": "",
                  "disabled": false, "format_to_time": false}},
      {"type": "input-fader", "path": "zwfpar.blackBrightAdjust", "label": "B. Bright Adjust",
       "params": {"min": 0.0, "max": 1.0, "step": 0.01, "precision": 0.01, "suffix": "",
                  "disabled": false, "format_to_time": false}}]})");
  json collapse = widget::fromText(R"({"type": "collapse-section", "always-visible": [0, 1, 2],
      "items": []})");
  widget::appendItem(collapse, std::move(output));
  widget::appendItem(collapse, std::move(adjust));
  widget::append(layout, std::move(collapse));
  return layout;
}

}  // namespace corvane::project
