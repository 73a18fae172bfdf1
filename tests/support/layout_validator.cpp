/*
 * Walks an inspector layout recursively, collecting problem texts, every widget path, the paths
 * named in hide lists and the paths widgets bind to values. checkLayout resolves the
 * cross-references only after the whole walk. Hide targets must be among the collected widget
 * paths, and with values given, bound paths must resolve through jpath. Checking last lets a hide
 * name a widget that appears later in the layout.
 */
#include "layout_validator.h"

#include <set>

#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"

namespace corvane::test {

namespace {

using json = nlohmann::json;

struct Checker {
  const json& values;
  std::vector<std::string> problems;
  std::set<std::string> paths;                         // every widget path
  std::vector<std::pair<std::string, std::string>> hides;  // (where, hidden path)
  std::vector<std::pair<std::string, std::string>> bound;  // (where, value path)

  // Each problem reads "where: text". The location is a chain built while descending, such as
  // "layout[0] (group).items[2] (select)".
  void problem(const std::string& where, const std::string& text) {
    problems.push_back(where + ": " + text);
  }

  // Splits a comma-separated list and drops empty parts. For "a,,b," the parts are "a", "", "b"
  // and a final "" after the last comma, so only a and b are kept. The loop ends on the part with
  // no comma after it.
  void splitHide(const std::string& where, const std::string& list) {
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t comma = list.find(',', start);
      const std::string part = list.substr(start, comma == std::string::npos ? comma : comma - start);
      if (!part.empty()) hides.emplace_back(where, part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  void option(const std::string& where, const json& o) {
    // problem returns void, so returning it ends this option's check after the first structural
    // problem.
    if (!o.is_object()) return problem(where, "option is not an object");
    if (!o.contains("value") || !(o["value"].is_string() || o["value"].is_number()))
      problem(where, "option without a text or number \"value\"");
    if (!o.contains("label") || !o["label"].is_string()) problem(where, "option without a text \"label\"");
    if (o.contains("hide")) {
      // A hide that is not an array stops the option check. A non-text entry is reported and
      // skipped while the rest are kept.
      if (!o["hide"].is_array()) return problem(where, "option \"hide\" is not an array");
      for (const json& h : o["hide"]) {
        if (!h.is_string()) problem(where, "option \"hide\" entry is not a text");
        else hides.emplace_back(where, h.get<std::string>());
      }
    }
  }

  void widget(const std::string& where, const json& w) {
    if (!w.is_object()) return problem(where, "widget is not an object");
    if (!w.contains("type") || !w["type"].is_string()) return problem(where, "no text \"type\"");
    const std::string type = w["type"].get<std::string>();
    const std::string at = where + " (" + type + ")";
    if (!widget::isType(type)) problem(at, "unknown widget type");

    if (w.contains("path")) {
      if (!w["path"].is_string()) {
        problem(at, "\"path\" is not a text");
      } else {
        const std::string p = w["path"].get<std::string>();
        paths.insert(p);
        // A btn-command's path and the "_varname" path still count as hide targets, but neither
        // has to name a value.
        if (type != "btn-command" && p != "_varname") bound.emplace_back(at, p);
      }
    }
    if (w.contains("paths")) {
      // Every text entry in "paths" is both a hide target and a bound path; it has no exceptions.
      if (!w["paths"].is_array()) problem(at, "\"paths\" is not an array");
      else
        for (const json& p : w["paths"]) {
          if (!p.is_string()) { problem(at, "\"paths\" entry is not a text"); continue; }
          paths.insert(p.get<std::string>());
          bound.emplace_back(at, p.get<std::string>());
        }
    }
    if (w.contains("label") && !w["label"].is_string()) problem(at, "\"label\" is not a text");
    if (w.contains("params") && !w["params"].is_object()) problem(at, "\"params\" is not an object");

    // Containers recurse through list, and "extra" is checked as a widget of its own, so the walk
    // reaches every nested widget.
    if (widget::isContainer(type)) {
      if (!w.contains("items") || !w["items"].is_array()) problem(at, "container without \"items\" array");
      else list(at + ".items", w["items"]);
    }
    if (w.contains("extra")) widget(at + ".extra", w["extra"]);

    if (type == "select") {
      if (!w.contains("options") || !w["options"].is_array()) problem(at, "select without \"options\" array");
      else
        for (const json& o : w["options"]) option(at, o);
    }
    if (type == "switch" && w.contains("hide")) {
      const json& h = w["hide"];
      // A switch's hide must be exactly two texts. Each text may itself list several
      // comma-separated paths.
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        problem(at, "switch \"hide\" is not two texts");
      else {
        splitHide(at, h[0].get<std::string>());
        splitHide(at, h[1].get<std::string>());
      }
    }
  }

  void list(const std::string& where, const json& items) {
    for (std::size_t i = 0; i < items.size(); ++i) widget(where + "[" + std::to_string(i) + "]", items[i]);
  }
};

}  // namespace

std::vector<std::string> checkLayout(const json& layout, const json& values) {
  Checker c{values, {}, {}, {}, {}};
  // A null layout is valid, yields no problems and leaves values unread.
  if (layout.is_null()) return {};
  if (!layout.is_array()) return {"layout: neither null nor an array"};
  c.list("layout", layout);
  // Each hide is checked against the complete set of paths, wherever in the layout that path's
  // widget appears.
  for (const auto& [where, p] : c.hides)
    if (c.paths.count(p) == 0) c.problem(where, "hides \"" + p + "\", which no widget has as path");
  // A path counts as missing when jpath::find returns the shared nullValue object itself, compared
  // by address rather than by content.
  if (!values.is_null())
    for (const auto& [where, p] : c.bound)
      if (&nkx::jpath::find(values, p) == &nkx::jpath::nullValue)
        c.problem(where, "path \"" + p + "\" names no value");
  return c.problems;
}

}  // namespace corvane::test
