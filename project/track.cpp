/*
 * Sets up a timeline track's values, renames it, copies its defaults onto a newly added media and
 * builds its inspector layout. The constructor seeds the values the layout's widgets point at, and
 * onValueChange stores each write unchanged. applyDefaults reads the track's def.* values into the
 * media only where their use switches are on. getLayout builds its widget tree from JSON text
 * fragments.
 */
#include "project/track.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"
#include "project/fade_default_widgets.h"

namespace corvane::project {

Track::Track(Obj* parent, std::string name) : ProjectObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "_title", "Composition Track");
  nkx::jpath::set(values_, "ui_color", "#aaaaaa");
  nkx::jpath::set(values_, "name", "Track");
  nkx::jpath::set(values_, "target", "");
  nkx::jpath::set(values_, "show", true);
  nkx::jpath::set(values_, "audio.mute", false);
  nkx::jpath::set(values_, "audio.volume", 100.0);
  nkx::jpath::set(values_, "audio.first-ch", 0);
  nkx::jpath::set(values_, "alpha", 100.0);
  setFadeAndMappingDefaults(values_);
  nkx::jpath::set(values_, "def.field", "");
}

bool Track::onValueChange(const std::string& path, json& target, const json& value) {
  if (path == "_varname") {
    // A non-string value counts as empty, so the name becomes plain "track".
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    log("Set varname from {} to {}", name_, text);
    // Tracks keep their own prefix, the one the web API names them with.
    name_ = fmt::format("track{}", text);
  }
  target = value;
  return true;
}

bool Track::onCommand(const std::string& text) {
  log("Command = {}", text);
  return true;
}

bool Track::applyDefaults(const Track& track, Obj* media) {
  if (media == nullptr) return false;
  const json& tv = track.values();
  json& mv = media->values();
  // A field the media already has is kept; only an empty one takes the track's def.screen-field,
  // which is "" when unset.
  if (nkx::jpath::getString(mv, "mapping.field", "").empty())
    nkx::jpath::set(mv, "mapping.field", nkx::jpath::getString(tv, "def.screen-field", ""));
  // With the mapping switch off, the media's mapping type, position and coordinates stay as they
  // are.
  if (nkx::jpath::getBool(tv, "def.mapping.use", false)) {
    nkx::jpath::set(mv, "mapping.type", nkx::jpath::getString(tv, "def.mapping.type", "fit"));
    nkx::jpath::set(mv, "mapping.pos", nkx::jpath::getString(tv, "def.mapping.pos", "center"));
    for (const char* k : {"x", "y", "w", "h", "z"}) {
      // Read as text: the track's own integer defaults count as absent.
      nkx::jpath::set(mv, fmt::format("mapping.{}", k),
                      nkx::jpath::getString(tv, fmt::format("def.mapping.{}", k), "0"));
    }
  }
  // Fade times are written as numbers, 0 when the track lacks one, and the fade type falls back to
  // "none".
  if (nkx::jpath::getBool(tv, "def.fade.use", false)) {
    for (const char* k : {"in_time", "out_time", "cross_time"})
      nkx::jpath::set(mv, fmt::format("fade.{}", k),
                      nkx::jpath::getFloat(tv, fmt::format("def.fade.{}", k), 0.0f));
    nkx::jpath::set(mv, "fade.type", nkx::jpath::getString(tv, "def.fade.type", "none"));
  }
  return true;
}

json Track::getLayout() {
  // Copies the current name into _varname first, so the ID edit shows the name that onValueChange
  // last set.
  nkx::jpath::set(values_, "_varname", name_);
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "inspector-title", "label": "Track",
      "path": "name"})"));
  widget::append(layout, widget::fromText(R"({"type": "inline-section", "items": [
      {"type": "edit", "label": "ID", "path": "_varname", "var_number": true},
      {"type": "color_picker", "label": "Color", "path": "ui_color"},
      {"type": "visibility", "label": "Visibility", "path": "show", "inverse": false}]})"));
  widget::append(layout, widget::fromText(R"({"type": "dropzone_fields", "path": "def.field",
      "label": "Screen field", "refresh": true})"));
  // One parameter set is shared by the alpha and volume faders: whole percents from 0 to 100.
  const char* percent = R"({"min": 0, "max": 100, "step": 1, "precision": 0, "suffix": "%",
      "disabled": false})";
  json alpha = widget::fromText(R"({"type": "fader", "path": "alpha", "label": "Alpha"})");
  alpha["params"] = widget::fromText(percent);
  widget::append(layout, std::move(alpha));

  json audio = widget::fromText(R"({"type": "section", "label": "Audio",
      "extra": {"type": "switch", "path": "audio.mute", "inverse": true}, "items": []})");
  json volume = widget::fromText(R"({"type": "fader", "path": "audio.volume", "label": "Volume"})");
  volume["params"] = widget::fromText(percent);
  widget::appendItem(audio, std::move(volume));
  // The first-channel select is added only when the track lies under an Engine and that Engine
  // returns a non-null widget.
  if (const Engine* engine = findEngine()) {
    if (json select = engine->audio_FirstChannelSelect(); !select.is_null()) {
      widget::appendItem(audio, std::move(select));
    }
  }

  // Choosing "none" hides all three default fade times; "fadetoblack" hides only the cross time.
  json fade = widget::fromText(R"({"type": "section", "label": "Fade Default",
      "extra": {"type": "switch", "path": "def.fade.use", "inverse": false}, "items": [
      {"type": "select", "path": "def.fade.type", "label": "Fade type", "options": [
        {"value": "none", "label": "None",
         "hide": ["def.fade.in_time", "def.fade.out_time", "def.fade.cross_time"]},
        {"value": "fadetoblack", "label": "Fade to black", "hide": ["def.fade.cross_time"]}]}]})");
  appendFadeTimeFaders(fade);

  json collapse = widget::fromText(R"({"type": "collapse-section", "always-visible": [0, 1, 2],
      "items": []})");
  // The audio and fade-default sections go inside one collapse section, appended after the top
  // widgets.
  widget::appendItem(collapse, std::move(audio));
  widget::appendItem(collapse, std::move(fade));
  widget::append(layout, std::move(collapse));
  return layout;
}

}  // namespace corvane::project
