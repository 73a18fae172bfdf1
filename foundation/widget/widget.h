#pragma once

// Building inspector widget descriptions (what Obj::getLayout returns).
//
// A description is a JSON array of widget objects, each with a "type" word
// of the vocabulary below and the members its type takes ("path" or
// "paths", "label", "params", "options", "items", "hide", ...). Descriptions
// are built anew on every request:
//
//   json layout;                                   // null until a widget goes in
//   widget::append(layout, widget::fromText(R"({"type": "edit", "path": "extensions",
//                                               "label": "Extensions"})"));
//   json select = widget::fromText(R"({"type": "select", "path": "comp",
//                                      "label": "Composition", "options": []})");
//   widget::addOption(select, "", "none");
//   for (Obj* c : comps) widget::addOption(select, c->name(), nameOf(c));
//   widget::append(layout, std::move(select));
//
// Fixed widgets are constant JSON texts of the class; everything taken from
// the tree or from outside (names, labels, file names, driver texts) goes in
// as a JSON value, never pasted into JSON text, so any character survives.
//
// Writes come back through the object: "values" leaves via setValues (which
// reaches onValueChange), special paths such as "!save" via setValue
// (onSetValue), and "cmd" texts via command (onCommand).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::widget {

using json = nlohmann::json;

// The widget "type" words.
inline constexpr std::array<std::string_view, 29> kTypes = {
    "section",          "collapse-section", "inline-section",   "inspector-title",
    "label",            "edit",             "edit-multiline",   "input-fader",
    "fader",            "switch",           "visibility",       "loop",
    "select",           "color_picker",     "input-pair",       "orientation",
    "scaling",          "align",            "dropzone_fields",  "dropzone_screens",
    "dropzone_target",  "read-field-path",  "thumbnail",        "table",
    "btn-action",       "btn-command",      "display-selector", "splits",
    "sss"};

// The container words, whose widgets hold "items".
inline constexpr std::array<std::string_view, 3> kContainers = {"section", "collapse-section",
                                                                "inline-section"};

bool isType(std::string_view word);
bool isContainer(std::string_view word);

// Parses a constant widget text. A broken text is a programming error: it
// is logged and gives null, which append() skips.
json fromText(std::string_view text);

// Appends a widget to a description (null becomes an array); null widgets
// are skipped.
void append(json& layout, json widget);
// Appends a widget to the "items" of a container.
void appendItem(json& container, json widget);

// {"value": value, "label": label}.
json option(json value, const std::string& label);
// {"value", "label", "hide": paths}.
json option(json value, const std::string& label, const std::vector<std::string>& hide);
// Appends an option to the "options" of a select.
void addOption(json& select, json value, const std::string& label);
void addOption(json& select, json option);

// {"command": name} plus the members of args (an object), the "value" of a
// "btn-command".
json commandObject(const std::string& name, const json& args = json::object());

}  // namespace corvane::widget
