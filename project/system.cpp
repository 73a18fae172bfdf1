/*
 * Holds the machine's display layout and the output list that screens claim. buildDisplays turns
 * the Engine's display list into entries with normalised and original pixel boxes, and
 * buildOutputList splits each entry into rows x cols outputs stored in "output-list".
 * getOutputRect joins the boxes of the outputs an owner holds. Writes to "displays" and the
 * "refresh-outputs" command rebuild both values, which resets every output's owner to "".
 */
#include "project/system.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/widget/widget.h"
#include "project/display_scale.h"
#include "project/output_bounds.h"
#include "project/json_walk.h"

namespace corvane::project {

namespace {

int clampSplits(std::int64_t n) {
  // Missing, zero or negative counts become 1, and large ones become kMaxSplits.
  return static_cast<int>(std::clamp<std::int64_t>(n, 1, System::kMaxSplits));
}

std::int32_t toInt32(std::int64_t v) {
  // Saturates instead of wrapping, e.g. 3000000000 becomes 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

System::System(Obj* parent, std::string name) : ProjectObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "_title", "System");
  nkx::jpath::set(values_, "ui_color", "#aaaaaa");
  nkx::jpath::set(values_, "name", "System");
  nkx::jpath::set(values_, "show", true);
  // Both lists start null; buildDisplays then replaces them from the Engine's display list.
  nkx::jpath::set(values_, "output-list", json());
  nkx::jpath::set(values_, "displays", json());
  buildDisplays();
  nkx::jpath::set(values_, "target.x", 0);
  nkx::jpath::set(values_, "target.y", 0);
  nkx::jpath::set(values_, "target.w", 0);
  nkx::jpath::set(values_, "target.h", 0);
  nkx::jpath::set(values_, "target.zwf", "");
  nkx::jpath::set(values_, "target.custom", false);
  // A record for people looking at the machine; nothing reads it back, so
  // a folder we cannot write to only costs the log line saveFile writes.
  nkx::jpath::saveFile(values_, "system.json");
}

// The display entries from the Engine's display list (as it is now), then
// the output list built from them.
void System::buildDisplays() {
  // Stays null when there is no Engine or the scale is not positive, and that null is what gets
  // stored.
  json displays;
  Engine* engine = findEngine();
  if (engine != nullptr) {
    const nkx::win::DisplayList& list = engine->displays;
    const double s = displayScale(list);
    if (s > 0.0) {
      displays = json::array();
      // Entries are numbered from 1 in list order: "display_1" / "Display 1" for the first.
      int n = 1;
      for (const nkx::win::e_display& d : list.displays) {
        const e_norm_rect r = normalise(list, s, d.x, d.y, d.w, d.h);
        json e;
        e["varname"] = fmt::format("display_{}", n);
        e["name"] = fmt::format("Display {}", n);
        e["x"] = r.x;
        e["y"] = r.y;
        e["w"] = r.w;
        e["h"] = r.h;
        // The original pixel box is kept beside the normalised one; buildOutputList reads only
        // this one.
        e["ox"] = d.x;
        e["oy"] = d.y;
        e["ow"] = d.w;
        e["oh"] = d.h;
        e["primary"] = d.primary;
        // Every display starts unsplit.
        e["rows"] = 1;
        e["cols"] = 1;
        displays.push_back(std::move(e));
        ++n;
      }
    }
  }
  buildOutputList(displays);
  nkx::jpath::set(values_, "displays", displays);
}

bool System::buildOutputList(const json& displays) {
  // A new list replaces the whole "output-list", so every entry's "owner" is "" again after each
  // rebuild.
  json list;
  forEachElement(displays, [&list](const json& d) {
    const std::string varname = nkx::jpath::getString(d, "varname", "");
    const std::string name = nkx::jpath::getString(d, "name", "");
    const int rows = clampSplits(nkx::jpath::getInt64(d, "rows", 0));
    const int cols = clampSplits(nkx::jpath::getInt64(d, "cols", 0));
    const std::int64_t ox = nkx::jpath::getInt64(d, "ox", 0);
    const std::int64_t oy = nkx::jpath::getInt64(d, "oy", 0);
    const std::int64_t ow = nkx::jpath::getInt64(d, "ow", 0);
    const std::int64_t oh = nkx::jpath::getInt64(d, "oh", 0);
    const json& primary = nkx::jpath::find(d, "primary");

    auto entry = [&]() {
      json e;
      e["display"] = varname;
      e["primary"] = primary;
      e["owner"] = "";
      return e;
    };
    // An unsplit display gives one output with the display's name and col/row 1; split outputs
    // count col and row from 0.
    if (rows == 1 && cols == 1) {
      json e = entry();
      e["name"] = name;
      e["ox"] = toInt32(ox);
      e["oy"] = toInt32(oy);
      e["ow"] = toInt32(ow);
      e["oh"] = toInt32(oh);
      e["col"] = 1;
      e["row"] = 1;
      list.push_back(std::move(e));
      return;
    }
    // With ow 1921 and cols 3, cw is 640 and the last column gets 1921 - 2 * 640 = 641.
    const std::int64_t cw = ow / cols;
    const std::int64_t ch = oh / rows;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        json e = entry();
        e["name"] = fmt::format("{} ({},{})", name, r + 1, c + 1);
        e["ox"] = toInt32(ox + c * cw);
        e["oy"] = toInt32(oy + r * ch);
        // The last column and row take what the division left over.
        e["ow"] = toInt32(c == cols - 1 ? ow - (cols - 1) * cw : cw);
        e["oh"] = toInt32(r == rows - 1 ? oh - (rows - 1) * ch : ch);
        e["col"] = c;
        e["row"] = r;
        list.push_back(std::move(e));
      }
    }
  });
  nkx::jpath::set(values_, "output-list", list);
  return true;
}

e_rect System::getOutputRect(const std::string& owner, bool anyOwner) const {
  e_rect out;
  // Without an output list, or without a matching entry, the result stays {0,0,0,0}.
  if (!values_.is_object() || !values_.contains("output-list")) return out;
  project::e_output_bounds box;
  forEachElement(values_["output-list"], [&](const json& e) {
    const std::string o = nkx::jpath::getString(e, "owner", "");
    // With anyOwner the unowned entries are gathered; otherwise only those whose "owner" equals
    // owner.
    if (anyOwner ? o.empty() : o != owner) return;
    box.add(e);
  });
  if (!box.any) return out;
  const std::int64_t left = box.left, top = box.top, right = box.right, bottom = box.bottom;
  out.x = toInt32(left);
  out.y = toInt32(top);
  // Width and height are computed in 64 bits and saturated into 32.
  out.w = toInt32(right - left);
  out.h = toInt32(bottom - top);
  return out;
}

bool System::refreshAll() {
  // Enumerates the displays again, then rebuilds both lists from the new enumeration.
  ScopeLog scope(this, "refreshAll()");
  if (Engine* engine = findEngine()) {
    engine->displays.clear();
    engine->displays.enumerate();
  }
  buildDisplays();
  return true;
}

bool System::onSetValue(const std::string& path, const json& value) {
  std::vector<std::string> keys;
  nkx::str::split(path, keys, '.');
  // Only paths under "displays" are handled; any other path returns false.
  if (keys.empty() || keys[0] != "displays") return false;
  // Each entry becomes up to 256 outputs; a picture of far more monitors
  // than a machine has is no display layout.
  if ((value.is_array() || value.is_object()) && value.size() > kMaxDisplays) {
    message_ = json{{"message", fmt::format("Too many displays (at most {})", kMaxDisplays)}};
    return error("Too many displays ({})", value.size());
  }
  // The value is taken as the whole display list, whatever follows "displays" in the path; the
  // output list is rebuilt before the list is stored.
  buildOutputList(value);
  nkx::jpath::set(values_, "displays", value);
  return true;
}

bool System::onCommand(const std::string& text) {
  // Any other command is accepted and does nothing.
  if (text == "refresh-outputs") refreshAll();
  return true;
}

json System::getLayout() {
  // Refreshed on every call so the ID field shows the object's current name.
  nkx::jpath::set(values_, "_varname", name_);
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "inspector-title", "label": "System",
      "path": "name"})"));
  widget::append(layout, widget::fromText(R"({"type": "inline-section", "items": [
      {"label": "ID", "path": "_varname", "type": "edit", "var_number": true},
      {"label": "Color", "path": "ui_color", "type": "color_picker"},
      {"inverse": true, "label": "Mute", "path": "show", "type": "switch"}]})"));
  widget::append(layout, widget::fromText(R"({"type": "section", "items": [
      {"type": "sss", "label": "Screen field"}]})"));
  // The Refresh button's value is the command that onCommand handles.
  widget::append(layout, widget::fromText(R"({"type": "collapse-section",
      "always-visible": [0, 1, 2, 3], "items": [
      {"type": "section", "label": "System Outputs", "items": [
        {"type": "label", "label": ""},
        {"type": "display-selector", "path": "displays", "refresh": true, "label": "",
         "controls": true, "splits": false},
        {"type": "btn-action", "label": "", "refresh": true, "text": "Refresh",
         "value": "refresh-outputs", "actions": ["reload_inspector"],
         "confirm": "Sure to refresh outputs?"}]}]})"));
  return layout;
}

}  // namespace corvane::project
