// The project's output target: the rectangle in desktop pixels, the
// display picker with its splits, the calibration target loaded on the GL
// thread, and the reset and test-pattern buttons of the front end.
#include <algorithm>
#include <cmath>
#include <cwctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/display_scale.h"
#include "project/json_walk.h"
#include "project/output_bounds.h"
#include "project/project.h"
#include "project/system.h"
#include "render/targets/target.h"

namespace corvane {

namespace {

// The picker lives at this path; depending on the last write it holds either a normalised
// rectangle text or an object with "output" and "splits".
constexpr const char* kSysDisplays = "target.sys-displays";
constexpr const char* kDisplaysPath = "target.sys-displays.output.displays";
constexpr const char* kSplitsPath = "target.sys-displays.splits";
// Display entries of one selection write; far above any real desktop.
constexpr std::size_t kMaxDisplayEntries = project::System::kMaxDisplays;

// Four values with four decimals, comma separated: the text form of the picker.
std::string rectText(double x, double y, double w, double h) {
  return fmt::format("{:.4f},{:.4f},{:.4f},{:.4f}", x, y, w, h);
}

// The rectangle normalised against the desktop in double precision.
std::string normalisedText(const nkx::win::DisplayList& list, double s, double x, double y,
                           double w, double h) {
  // x and y are offset to the desktop's top-left corner and all four scaled by s; y and h are also
  // stretched by 16/9. Example with s = 0.0005 and minX = 0: a 1920x1080 rectangle at x 1920 gives
  // 0.9600 for x, w and h alike.
  return rectText((x - list.minX) * s, (((y - list.minY) * s) * 16.0) / 9.0, w * s,
                  ((h * s) * 16.0) / 9.0);
}

// Floats are truncated toward zero (-2.7 gives -2); any non-number gives 0.
std::int64_t integerOf(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(std::trunc(v.get<double>()));
  return 0;
}

// substr clamps at the text's end, so a text shorter than the prefix compares unequal.
bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A calibration path the project accepts: a display region or custom
// target path, or an existing regular file ending in ".zwf".
bool acceptableTargetPath(const std::wstring& expanded) {
  // Region and custom paths pass on their prefix alone, with either separator, without a look at
  // the disk.
  for (std::wstring_view prefix : {L"$[zsys]/", L"$[zsys]\\", L"$[custom_target]/", L"$[custom_target]\\"})
    if (startsWith(expanded, prefix)) return true;
  if (expanded.size() < 4) return false;
  std::wstring ext = expanded.substr(expanded.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return std::towlower(c); });
  // The extension is compared in lower case, so "show.ZWF" passes too; texts under four characters
  // cannot carry it.
  if (ext != L".zwf") return false;
  std::error_code ec;
  // The error_code overload turns a filesystem failure into false instead of an exception.
  return std::filesystem::is_regular_file(std::filesystem::path(expanded), ec);
}

// Cell (i, j) of a rows x cols grid as fractions of the output. Example: rows 2, cols 3, cell (1,
// 2) gives x 0.667, y 0.5, w 0.333, h 0.5 and id "1,2".
json splitItem(int i, int j, int rows, int cols) {
  json item;
  item["disable"] = false;
  item["x"] = static_cast<float>(static_cast<double>(j) / cols);
  item["y"] = static_cast<float>(static_cast<double>(i) / rows);
  item["w"] = static_cast<float>(1.0 / cols);
  item["h"] = static_cast<float>(1.0 / rows);
  item["row"] = i;
  item["col"] = j;
  item["id"] = fmt::format("{},{}", i, j);
  item["status"] = 0;
  return item;
}

// -1 for anything but an array or null.
std::int64_t itemCount(const json& items) {
  // An absent list counts as empty, so null and [] match each other in the items check.
  if (items.is_null()) return 0;
  if (items.is_array()) return static_cast<std::int64_t>(items.size());
  return -1;
}

}  // namespace

// The paths onTargetValueChange handles: everything under "target." plus the two buttons and
// "count".
bool Project::isTargetValuePath(const std::string& path) {
  return path.starts_with("target.") || path == "control.reset-button" ||
         path == "control.test-button" || path == "count";
}

// target is the slot for the new value; each branch sets it, stores into values_ directly, or
// leaves it untouched. A refusal sets message_ to a readable text and returns the result of
// error().
bool Project::onTargetValueChange(const std::string& path, json& target, const json& value) {
  Engine* engine = findEngine();
  // Sets the Engine's outputChanged flag; without an Engine it does nothing.
  auto raiseOutputChanged = [engine] {
    if (engine != nullptr) engine->outputChanged.exchange(true);
  };

  if (path == "target.x" || path == "target.y" || path == "target.w" || path == "target.h") {
    if (!value.is_number()) {
      message_ = json{{"message", "The target rectangle takes numbers"}};
      return error("{} : not a number", path);
    }
    // Stored as an integer, fractions truncated. With a known desktop of at least 1x1 the picker
    // is then replaced by the rectangle text made from the four stored values.
    target = integerOf(value);
    if (engine != nullptr && engine->displays.width >= 1 && engine->displays.height >= 1) {
      const double s = project::displayScale(engine->displays);
      nkx::jpath::set(values_, kSysDisplays,
                      normalisedText(engine->displays, s,
                                     static_cast<double>(nkx::jpath::getInt64(values_, "target.x", 0)),
                                     static_cast<double>(nkx::jpath::getInt64(values_, "target.y", 0)),
                                     static_cast<double>(nkx::jpath::getInt64(values_, "target.w", 0)),
                                     static_cast<double>(nkx::jpath::getInt64(values_, "target.h", 0))));
    }
    return true;
  }
  if (path == "control.reset-button") {
    // Clears the rectangle, the picker and the calibration path together, so neither picker nor
    // target outlives the zeroed rectangle.
    for (const char* key : {"target.x", "target.y", "target.w", "target.h"}) nkx::jpath::set(values_, key, 0);
    nkx::jpath::set(values_, kSysDisplays, "");
    nkx::jpath::set(values_, "target.zwf", "");
    raiseOutputChanged();
    target = value;
    return true;
  }
  if (path == "control.test-button") {
    if (engine != nullptr) {
      if (Obj* global = engine->findChild("global")) {
        const std::int64_t now = nkx::jpath::getInt64(global->values(), "show-test", 0);
        // show-test cycles 0, 1, 2, 0; the second modulo keeps the result in that range for a
        // negative stored value: -5 gives (-4 % 3 + 3) % 3 = 2.
        nkx::jpath::set(global->values(), "show-test", ((now + 1) % 3 + 3) % 3);
      }
    }
    target = value;
    return true;
  }
  if (path == kSysDisplays) {
    // A command of the front end, not a value: parsed, logged, not stored.
    json command;
    if (value.is_string()) nkx::jpath::parse(value.get<std::string>(), command);
    log("sys-displays cmd={}", nkx::jpath::memberString(command, "cmd", ""));
    // Only the output flag is raised; target and values_ stay as they were.
    raiseOutputChanged();
    return true;
  }
  if (path == "target.zwf") {
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    const std::wstring written = nkx::str::fromUtf8(text);
    log("ZWF = {}", text);
    // The checks and the load use the Engine's expansion of the text; without an Engine the text
    // is used as written.
    const std::wstring expanded = engine != nullptr ? engine->expandPath(written) : written;
    log("ZWF (conv) = {}", nkx::str::toUtf8(expanded));
    // An empty text clears the target; any other path must name a target.
    if (!expanded.empty() && !acceptableTargetPath(expanded)) {
      message_ = json{{"message", "The calibration target must be an existing .zwf file or a "
                                  "$[zsys] or $[custom_target] path"}};
      return error("ZWF refused: {}", text);
    }
    if (engine == nullptr) {
      message_ = json{{"message", "No engine to load the target"}};
      return error("ZWF : no engine");
    }
    raiseOutputChanged();
    // The task finds the project again: it may have been replaced meanwhile.
    const std::uint64_t projectUid = uid_;
    // The load runs on the GL thread under the name "loading-target", waiting at most
    // kLoadTargetWaitMs; the lambda captures the Engine, the uid and the path by value.
    const bool ran = engine->GL_runTask(
        "loading-target",
        [engine, projectUid, expanded] {
          Project* p = engine->findByPath<Project>("project");
          if (p != nullptr && p->uid() == projectUid) p->applyTarget(expanded);
        },
        kLoadTargetWaitMs);
    // When the task did not run, target.zwf keeps its old value while the output flag stays
    // raised.
    if (!ran) {
      message_ = json{{"message", "The calibration target could not be loaded now"}};
      return error("ZWF : the GL thread did not load the target");
    }
    raiseOutputChanged();
    // After a completed load this overwrites the expanded path applyTarget stored with the text as
    // written.
    nkx::jpath::set(values_, "target.zwf", text);
    return true;
  }
  if (path == "count") {
    // Example: 250 gives 100, 7.9 gives 7, a non-number gives 0.
    target = std::clamp<std::int64_t>(value.is_number() ? integerOf(value) : 0, 0, 100);
    return true;
  }
  target = value;
  return true;
}

// Without an Engine or a target for path, the rectangle, calibration path and picker are cleared.
// Otherwise the target's offset and total size become the rectangle, the path is stored and the
// picker text is normalised through project::normalise. Both cases return true.
bool Project::applyTarget(const std::wstring& path) {
  Engine* engine = findEngine();
  Target* target = engine != nullptr ? engine->getTarget(path) : nullptr;
  if (target == nullptr) {
    for (const char* key : {"target.x", "target.y", "target.w", "target.h"}) nkx::jpath::set(values_, key, 0);
    nkx::jpath::set(values_, "target.zwf", "");
    nkx::jpath::set(values_, kSysDisplays, "");
    return true;
  }
  log("Target loaded = {} ", target->typeName());
  for (const Target::e_output& o : target->outputs()) log("Out {},{}  {}x{}", o.x, o.y, o.width, o.height);
  log("Off={},{}", target->left, target->top);
  log("Total Size={}x{}", target->width, target->height);
  log("get-out-count={}", nkx::jpath::getInt64(target->values(), "out-count", 0));
  nkx::jpath::set(values_, "target.x", target->left);
  nkx::jpath::set(values_, "target.y", target->top);
  nkx::jpath::set(values_, "target.w", target->width);
  nkx::jpath::set(values_, "target.h", target->height);
  nkx::jpath::set(values_, "target.zwf", nkx::str::toUtf8(path));
  const double s = project::displayScale(engine->displays);
  const project::e_norm_rect r =
      project::normalise(engine->displays, s, target->left, target->top, target->width, target->height);
  nkx::jpath::set(values_, kSysDisplays, rectText(r.x, r.y, r.w, r.h));
  return true;
}

// Handles target.sys-displays.displays and target.sys-displays.splits.show, rows, cols and items;
// false for any other path. values is the whole written values object, each member read by its
// full path.
bool Project::onSetValue(const std::string& path, const json& values) {
  std::vector<std::string> keys;
  nkx::str::split(path, keys, '.');
  if (keys.size() < 3 || keys[0] != "target" || keys[1] != "sys-displays") return false;
  const bool displays = keys.size() == 3 && keys[2] == "displays";
  const bool splitsWrite = keys.size() == 4 && keys[2] == "splits" &&
                           (keys[3] == "show" || keys[3] == "rows" || keys[3] == "cols" ||
                            keys[3] == "items");
  if (!displays && !splitsWrite) return false;
  Engine* engine = findEngine();

  // After a reset or a rectangle write the picker is a text; a picker write
  // brings the object form back.
  json& picker = values_[std::string("target")]["sys-displays"];
  // operator[] creates missing objects on the way; a text picker is replaced here, dropping its
  // rectangle text.
  if (!picker.is_object()) picker = json::object();

  if (displays) {
    const json& d = nkx::jpath::find(values, kDisplaysPath);
    // A list longer than System::kMaxDisplays is refused after the picker has been made an object
    // but before anything else is stored.
    if (d.is_array() && d.size() > kMaxDisplayEntries) {
      message_ = json{{"message", "Too many displays"}};
      return error("displays : {} entries refused", d.size());
    }
    project::e_output_bounds box;
    // Only entries with a nonzero "status" widen the bounding box; the rectangle is the box's left
    // and top with its width and height.
    if (d.is_array()) {
      for (const json& e : d)
        if (e.is_object() && nkx::jpath::getInt64(e, "status", 0) != 0) box.add(e);
    }
    const std::int64_t left = box.left, top = box.top, right = box.right, bottom = box.bottom;
    // The list is stored as written, null when the write has none.
    nkx::jpath::set(values_, kDisplaysPath, d);
    nkx::jpath::set(values_, "target.x", left);
    nkx::jpath::set(values_, "target.y", top);
    nkx::jpath::set(values_, "target.w", right - left);
    nkx::jpath::set(values_, "target.h", bottom - top);
    project::e_norm_rect n;
    if (engine != nullptr)
      n = project::normalise(engine->displays, project::displayScale(engine->displays),
                             static_cast<double>(left), static_cast<double>(top),
                             static_cast<double>(right - left), static_cast<double>(bottom - top));
    nkx::jpath::set(values_, "target.sys-displays.output.bounding-box.x", n.x);
    nkx::jpath::set(values_, "target.sys-displays.output.bounding-box.y", n.y);
    nkx::jpath::set(values_, "target.sys-displays.output.bounding-box.w", n.w);
    nkx::jpath::set(values_, "target.sys-displays.output.bounding-box.h", n.h);
    return true;
  }
  const std::string& what = keys[3];
  const std::string splits = kSplitsPath;

  if (what == "show") {
    nkx::jpath::set(values_, splits + ".show",
                    nkx::jpath::getBool(values, splits + ".show", false));
    return true;
  }
  if (what == "rows" || what == "cols") {
    // Counts above kMaxSplits are refused; zero or negative counts are stored and leave the grid
    // empty.
    const std::int64_t n = nkx::jpath::getInt64(values, splits + "." + what, 0);
    if (n > project::System::kMaxSplits) {
      message_ = json{{"message", fmt::format("At most {} rows and columns", project::System::kMaxSplits)}};
      return error("splits.{} = {} refused", what, n);
    }
    nkx::jpath::set(values_, splits + "." + what, n);
    const std::int64_t rows = nkx::jpath::getInt64(values_, splits + ".rows", 0);
    const std::int64_t cols = nkx::jpath::getInt64(values_, splits + ".cols", 0);
    json items;
    // Both stored counts are checked again, since only the written one was checked above. The grid
    // is rebuilt whole, so earlier item statuses are lost; rows 2 and cols 3 give six items, and
    // an invalid count stores null.
    if (rows >= 1 && cols >= 1 && rows <= project::System::kMaxSplits &&
        cols <= project::System::kMaxSplits) {
      items = json::array();
      for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
          items.push_back(splitItem(i, j, static_cast<int>(rows), static_cast<int>(cols)));
    }
    nkx::jpath::set(values_, splits + ".items", items);
    return true;
  }
  if (what == "items") {
    const json& written = nkx::jpath::find(values, splits + ".items");
    const json& stored = nkx::jpath::find(values_, splits + ".items");
    const std::int64_t n = itemCount(written);
    // The written list must have as many items as the stored one; anything but an array or null is
    // refused.
    if (n < 0 || n != itemCount(stored)) {
      message_ = json{{"message", "The split list does not match the stored one"}};
      return error("splits.items : {} items refused, {} stored", n, itemCount(stored));
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const json& a = written[static_cast<std::size_t>(i)];
      const json& b = stored[static_cast<std::size_t>(i)];
      const json& sa = a.is_object() && a.contains("status") ? a["status"] : json();
      const json& sb = b.is_object() && b.contains("status") ? b["status"] : json();
      // Items with an unchanged "status" are skipped and the others only logged; the list is then
      // stored whole as written.
      if (sa == sb) continue;
      // The items a new project makes have a "name" where later ones have an "id".
      const std::string id = a.is_object() && a.contains("id") ? nkx::jpath::memberString(a, "id", "")
                                                               : nkx::jpath::memberString(a, "name", "");
      log("item {} changed ({})", i, id);
    }
    const json copy = written;
    nkx::jpath::set(values_, splits + ".items", copy);
    return true;
  }
  return false;
}

}  // namespace corvane
