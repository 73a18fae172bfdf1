/*
 * Helpers that build inspector widget descriptions as JSON: membership tests on the type tables,
 * parsing of constant widget texts, and appends of widgets and options that create missing arrays.
 * A null widget or a non-object target is ignored, so a text that fails fromText leaves the
 * description as it was.
 */
#include "foundation/widget/widget.h"

#include <algorithm>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"

namespace corvane::widget {

bool isType(std::string_view word) {
  return std::find(kTypes.begin(), kTypes.end(), word) != kTypes.end();
}

bool isContainer(std::string_view word) {
  return std::find(kContainers.begin(), kContainers.end(), word) != kContainers.end();
}

json fromText(std::string_view text) {
  json out;
  std::string why;
  if (!nkx::jpath::parse(text, out, &why)) {
    nkx::log::error("Widget text does not parse (%s): %.200s", why.c_str(),
                    std::string(text).c_str());
    // The logged text is cut to 200 characters.
    return nullptr;
  }
  return out;
}

void append(json& layout, json widget) {
  if (widget.is_null()) return;
  if (!layout.is_array()) layout = json::array();
  layout.push_back(std::move(widget));
}

void appendItem(json& container, json widget) {
  if (widget.is_null() || !container.is_object()) return;
  // operator[] creates a missing "items" as null, which the next line turns into an array.
  json& items = container["items"];
  if (!items.is_array()) items = json::array();
  items.push_back(std::move(widget));
}

json option(json value, const std::string& label) {
  json o = json::object();
  o["value"] = std::move(value);
  o["label"] = label;
  return o;
}

json option(json value, const std::string& label, const std::vector<std::string>& hide) {
  json o = option(std::move(value), label);
  o["hide"] = hide;
  return o;
}

void addOption(json& select, json value, const std::string& label) {
  addOption(select, option(std::move(value), label));
}

void addOption(json& select, json option) {
  if (!select.is_object()) return;
  json& options = select["options"];
  if (!options.is_array()) options = json::array();
  options.push_back(std::move(option));
}

json commandObject(const std::string& name, const json& args) {
  json o = args.is_object() ? args : json::object();
  // Set after copying args, so a "command" member in args is overwritten.
  o["command"] = name;
  return o;
}

}  // namespace corvane::widget
