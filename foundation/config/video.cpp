/*
 * Sets the video configuration's defaults, builds its settings layout and copies the default fade
 * onto media objects. The layout holds two top-level fields followed by a collapse section. Inside
 * the collapse is a "Fade Default" section with the fade-type select and three time faders.
 * applyFadeDefaults reads the four "def.fade" settings through the locked getters and writes them
 * into the media's own value tree.
 */
#include "foundation/config/video.h"

#include "foundation/config/known_types.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"

namespace corvane::config {

Video::Video(Obj* parent, std::string name) : ConfigObj(parent, std::move(name)) {
  // Extensions are one text separated by semicolons, with a trailing semicolon.
  nkx::jpath::set(values_, "extensions", "mov;mp4;avi;jpg;png;");
  nkx::jpath::set(values_, "multiline", "");
  nkx::jpath::set(values_, "def.fade.in_time", 1);
  nkx::jpath::set(values_, "def.fade.out_time", 1);
  nkx::jpath::set(values_, "def.fade.cross_time", 1);
  nkx::jpath::set(values_, "def.fade.type", "def");
  nkx::jpath::set(values_, "def.mapping.type", "fit");
  nkx::jpath::set(values_, "def.mapping.pos", "center");
  // The mapping rectangle and its depth all start at 0.
  for (const char* k : {"def.mapping.x", "def.mapping.y", "def.mapping.w", "def.mapping.h",
                        "def.mapping.z"})
    nkx::jpath::set(values_, k, 0);
  nkx::jpath::set(values_, "still.duration", 10);
}

json Video::getLayout() {
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "edit", "path": "extensions",
      "label": "Extensions", "params": {"width": "200px"}})"));
  widget::append(layout, widget::fromText(R"({"type": "input-fader", "path": "still.duration",
      "label": "Still duration", "params": {"min": 0, "step": 0.1, "precision": 0.1,
      "suffix": "s", "disabled": false}})"));

  json type = widget::fromText(R"({"type": "select", "path": "def.fade.type",
      "label": "Fade type", "options": []})");
  // Each fade-type option is given its own list of time paths: "def" and "none" get all three,
  // "crossfade" gets in and out, and "fadetoblack" gets only the cross time.
  const std::vector<std::string> times = {"def.fade.in_time", "def.fade.out_time",
                                          "def.fade.cross_time"};
  widget::addOption(type, widget::option("def", "-- Use Default --", times));
  widget::addOption(type, widget::option("none", "None", times));
  widget::addOption(type, widget::option("crossfade", "Crossfade",
                                         {"def.fade.in_time", "def.fade.out_time"}));
  widget::addOption(type, widget::option("fadetoblack", "Fade to black", {"def.fade.cross_time"}));

  json section = widget::fromText(R"({"type": "section", "label": "Fade Default", "items": []})");
  widget::appendItem(section, std::move(type));
  // One fader template serves all three times, ranging from 0 to 10 s in 0.1 steps. Each copy made
  // by fromText then gets its own path and label.
  const char* fader = R"({"type": "input-fader", "params": {"min": 0, "max": 10, "step": 0.1,
      "precision": 0.1, "suffix": "s", "disabled": false}})";
  const std::pair<const char*, const char*> faders[] = {
      {"def.fade.in_time", "In"}, {"def.fade.out_time", "Out"}, {"def.fade.cross_time", "Lenght"}};
  for (const auto& [path, label] : faders) {
    json w = widget::fromText(fader);
    w["path"] = path;
    w["label"] = label;
    widget::appendItem(section, std::move(w));
  }

  // The section goes inside the collapse, and the collapse is appended after the extensions and
  // still-duration fields.
  json collapse = widget::fromText(R"({"type": "collapse-section", "items": []})");
  widget::appendItem(collapse, std::move(section));
  widget::append(layout, std::move(collapse));
  return layout;
}

bool Video::applyFadeDefaults(Obj* media) const {
  // The family test accepts any media subclass, not just one exact class.
  if (media == nullptr || !types::isFamily(media, types::kMedia)) return false;
  // Each getter takes lock_ for its own read only; lock_ is not held while the media's tree is
  // written.
  const double in = getDouble("def.fade.in_time", 0.0);
  const double out = getDouble("def.fade.out_time", 0.0);
  const double cross = getDouble("def.fade.cross_time", 0.0);
  const std::string type = getString("def.fade.type", "");
  // The defaults 1 are read through getDouble, so the media receives 1.0.
  json& v = media->values();
  try {
    nkx::jpath::set(v, "fade.in_time", in);
    nkx::jpath::set(v, "fade.out_time", out);
    nkx::jpath::set(v, "fade.cross_time", cross);
    nkx::jpath::set(v, "fade.type", type);
  } catch (const std::exception& e) {
    // Fade members set before the throw stay set in the media, and the result of error is
    // returned.
    return error("Cannot set the default fade of {}: {}", media->name(), e.what());
  }
  return true;
}

}  // namespace corvane::config
