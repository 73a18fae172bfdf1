/*
 * Places a field on a screen. getRect picks the screen named by "screen", falling back to the
 * project's first one, then turns the text box values into a pixel rectangle, storing the screen
 * and z along the way. anchorPosition gives the corner or centre a box is aligned to, and the
 * offsets are added to that point. fieldValueChange is the value hook shared with Group: it logs
 * every change through the owner and clamps "count". The layout builds the inspector from fixed
 * widget text.
 */
#include "project/field.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/widget/widget.h"
#include "project/json_walk.h"
#include "project/project.h"
#include "project/screen.h"

namespace corvane::project {

namespace {
constexpr std::string_view kScreensPrefix = "$[screens]/";

int truncToInt(double v) {
  // NaN compares unequal to itself, so it gives 0. Other values truncate toward zero and clamp to
  // the int range: -3.7 gives -3 and 1e12 gives 2147483647.
  if (!(v == v)) return 0;  // NaN
  return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
}  // namespace

Field::Field(Obj* parent, std::string name) : ProjectObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "_title", "Field");
  nkx::jpath::set(values_, "ui_color", "#aaaaaa");
  nkx::jpath::set(values_, "name", "Field");
  nkx::jpath::set(values_, "screen", "");
  nkx::jpath::set(values_, "screen-uid", 0);
  nkx::jpath::set(values_, "show", true);
  nkx::jpath::set(values_, "box.entire-screen", true);
  // Box values are text so they can carry units such as "100%"; getRect parses them against the
  // screen size.
  nkx::jpath::set(values_, "box.x", "0");
  nkx::jpath::set(values_, "box.y", "0");
  nkx::jpath::set(values_, "box.w", "100%");
  nkx::jpath::set(values_, "box.h", "100%");
  nkx::jpath::set(values_, "box.z", "0");
  nkx::jpath::set(values_, "box.h-align", "center");
  nkx::jpath::set(values_, "box.v-align", "center");
  nkx::jpath::set(values_, "box.align", "C");
  nkx::jpath::set(values_, "orientation.flip-h", false);
  nkx::jpath::set(values_, "orientation.flip-v", false);
  nkx::jpath::set(values_, "orientation.angle", 0);
  nkx::jpath::set(values_, "mapping.scaling", "crop-fit");
  nkx::jpath::set(values_, "mapping.h-align", "center");
  nkx::jpath::set(values_, "mapping.v-align", "center");
  nkx::jpath::set(values_, "mapping.align", "C");
}

bool anchorPosition(const std::string& align, int W, int H, int fw, int fh, int& px, int& py) {
  // Each half is truncated by itself: W/2 - fw/2, not (W - fw)/2.
  const int left = 0, centreX = W / 2 - fw / 2, right = W - fw;
  // Example: H = 100 and fh = 51 give 50 - 25 = 25, where (100 - 51) / 2 would give 24.
  const int top = 0, centreY = H / 2 - fh / 2, bottom = H - fh;
  struct Anchor {
    const char* text;
    int x, y;
  };
  const Anchor anchors[] = {{"TL", left, top},     {"T", centreX, top},     {"TR", right, top},
                            {"CL", left, centreY}, {"C", centreX, centreY}, {"CR", right, centreY},
                            {"BL", left, bottom},  {"B", centreX, bottom},  {"BR", right, bottom}};
  // Matching is exact and case-sensitive, so "c" or an empty text matches no anchor.
  for (const Anchor& a : anchors) {
    if (align == a.text) {
      px = a.x;
      py = a.y;
      return true;
    }
  }
  return false;
}

e_rect Field::getRect() {
  Project* project = findProject();
  const std::vector<Screen*> screens =
      project != nullptr ? project->getChildren<Screen>() : std::vector<Screen*>();
  if (screens.empty()) {
    // Cleared so readers of screen see no stale pointer when the project has no screens.
    screen = nullptr;
    return {};
  }
  std::string ref = nkx::jpath::getString(values_, "screen", "");
  if (ref.starts_with(kScreensPrefix)) ref.erase(0, kScreensPrefix.size());
  // The first screen is the fallback for an empty or unknown name.
  screen = screens.front();
  for (Screen* s : screens) {
    if (s->name() == ref) {
      screen = s;
      break;
    }
  }

  const int W = screen->getWidth();
  const int H = screen->getHeight();
  // A screen without a canvas size leaves z unchanged and gives an empty rect.
  if (W < 1 || H < 1) return {};
  z = atoiText(nkx::jpath::getString(values_, "box.z", ""));
  // The whole canvas ignores size, offset and alignment, but z has been set already.
  if (nkx::jpath::getBool(values_, "box.entire-screen", false)) return {0, 0, W, H};

  auto measure = [this](const char* path, int reference) {
    const std::string text = nkx::jpath::getString(values_, path, "");
    return truncToInt(nkx::str::parseValueWithUnit(text.c_str(), reference));
  };
  // Horizontal values are measured against the screen width, vertical ones against its height.
  const int ox = measure("box.x", W);
  const int oy = measure("box.y", H);
  const int fw = measure("box.w", W);
  const int fh = measure("box.h", H);
  int px = 0, py = 0;
  if (!anchorPosition(nkx::jpath::getString(values_, "box.align", ""), W, H, fw, fh, px, py))
    return {ox, oy, 0, 0};
  // Example: a 1920×1080 screen, align "C", sizes measuring 960 and 540, and zero offsets give the
  // anchor 960 - 480 = 480 and 540 - 270 = 270, so the rect is {480, 270, 960, 540}.
  return {px + ox, py + oy, fw, fh};
}

bool Field::fieldValueChange(const Obj& owner, const std::string& path, json& target,
                             const json& value) {
  // Logged through the owner passed in, so a Group's change is logged by that Group.
  owner.log("Changing {} from {} to {}", path, compactText(target), compactText(value));
  if (path == "count") {
    double n = 0.0;
    if (value.is_boolean())
      n = value.get<bool>() ? 1.0 : 0.0;
    else
      n = value.get<double>();  // not a number: the values write logs and skips it
    // Examples: true gives 1, 3.9 gives 3, 150.7 gives 100 and -2 gives 0; the result is stored as
    // an integer.
    target = static_cast<std::int64_t>(std::clamp(std::trunc(n), 0.0, 100.0));
    return true;
  }
  // Every other path is stored as given and accepted.
  target = value;
  return true;
}

bool Field::onValueChange(const std::string& path, json& target, const json& value) {
  return fieldValueChange(*this, path, target, value);
}

// Returns false for every path and value.
bool Field::onSetValue(const std::string&, const json&) { return false; }

bool Field::onCommand(const std::string& text) {
  // Any command text is logged and reported as handled.
  log("Command = {}", text);
  return true;
}

json Field::getLayout() {
  // Refreshed from name_ so the ID edit shows the current name.
  nkx::jpath::set(values_, "_varname", name_);
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "inspector-title", "label": "Field",
      "path": "name"})"));
  widget::append(layout, widget::fromText(R"({"type": "inline-section", "items": [
      {"label": "ID", "path": "_varname", "type": "edit", "var_number": true},
      {"label": "Color", "path": "ui_color", "type": "color_picker", "refresh_filebrowser": true},
      {"inverse": true, "label": "Mute", "path": "show", "type": "switch"}]})"));
  widget::append(layout, widget::fromText(R"({"type": "section", "items": [
      {"type": "sss", "label": "Screen field"}]})"));
  widget::append(layout, widget::fromText(R"({"type": "collapse-section",
      "always-visible": [0, 1, 2, 3], "items": [
      {"type": "section", "label": "Size, Position & Scaling", "items": [
        {"type": "scaling", "label": "Scaling", "path": "mapping.scaling", "show_crop": false},
        {"type": "orientation", "label": "Orientation",
         "paths": ["orientation.flip-h", "orientation.flip-v", "orientation.angle"]},
        {"type": "switch", "path": "box.entire-screen", "label": "Entire Screen",
         "inverse": false, "hide": ["box.w,box.h,box.align,box.x,box.y", ""]},
        {"type": "input-pair", "paths": ["box.w", "box.h"], "label": "Size",
         "params": {"disabled": false, "separator": ","}},
        {"type": "input-pair", "paths": ["box.x", "box.y"], "label": "Offset",
         "params": {"disabled": false, "separator": ","}},
        {"type": "align", "label": "Alignment", "path": "box.align"}]},
      {"type": "section", "label": "Screen ", "items": [
        {"type": "dropzone_screens", "path": "screen", "label": "", "refresh": true}]}]})"));
  return layout;
}

}  // namespace corvane::project
