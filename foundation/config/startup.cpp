/*
 * Sets the startup configuration's defaults and builds its settings layout from the Engine's open
 * project. getLayout climbs from this object to the Engine and takes its "project" child. Only
 * when that child is exactly the project class does it list the compositions, and then the cues of
 * the composition chosen in "comp". The layout is rebuilt from the live object tree on every call,
 * so its options follow the project as it stands.
 */
#include "foundation/config/startup.h"

#include <filesystem>

#include "foundation/config/known_types.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"

namespace corvane::config {

Startup::Startup(Obj* parent, std::string name) : ConfigObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "project", "");
  nkx::jpath::set(values_, "comp", "");
  nkx::jpath::set(values_, "cue", "");
  nkx::jpath::set(values_, "show-mode", false);
  // "play-delay" starts as the whole number 5; "sys-startup.delay" starts as the float 30.0.
  nkx::jpath::set(values_, "play-delay", 5);
  nkx::jpath::set(values_, "sys-startup.play", false);
  nkx::jpath::set(values_, "sys-startup.delay", 30.0);
  nkx::jpath::set(values_, "sys-startup.load-ui", false);
  nkx::jpath::set(values_, "paths", "");
}

// Every command is accepted, whatever its text.
bool Startup::onCommand(const std::string& text) {
  log("Command = {}", text);
  return true;
}

namespace {

// Options take their label from the object's "name" value; an object without one gets an empty
// label.
std::string nameValue(const Obj* o) { return nkx::jpath::getString(o->values(), "name", ""); }

// Paths from files may use either separator.
std::string stemOf(std::string path) {
  // Backslashes are turned into '/' first so that std::filesystem sees the folders. For example,
  // "C:\shows\Gala.json" becomes "C:/shows/Gala.json" and its stem is "Gala".
  for (char& c : path)
    if (c == '\\') c = '/';
  return std::filesystem::path(path).stem().string();
}

}  // namespace

json Startup::getLayout() {
  Obj* engine = types::findEngine(this);
  Obj* project = engine != nullptr ? engine->findChild("project") : nullptr;
  // isExactly is false for null, so a missing Engine or a missing "project" child also gives a
  // null layout.
  if (!types::isExactly(project, types::kProject)) return nullptr;

  json layout;
  json show = widget::fromText(
      R"({"type": "switch", "path": "show-mode", "label": "Autoplay at Startup"})");
  show["hide"] = json::array({"", "comp,cue,project,play-delay,_button"});
  widget::append(layout, std::move(show));

  widget::append(layout, widget::fromText(R"({"type": "read-field-path", "path": "project",
      "label": "Startup project", "tooltip": true, "trashcan": true})"));

  // Without a "path" value the button is disabled and its text reads "Use  as startup project",
  // because the stem of an empty path is empty.
  const std::string projectPath = nkx::jpath::getString(project->values(), "path", "");
  json button = json::object();
  button["type"] = "btn-command";
  button["label"] = "";
  button["path"] = "_button";
  button["text"] = "Use " + stemOf(projectPath) + " as startup project";
  button["disabled"] = projectPath.empty();
  button["value"] = widget::commandObject("replace-startup-project", {{"path", projectPath}});
  widget::append(layout, std::move(button));

  json comp = widget::fromText(R"({"type": "select", "path": "comp", "label": "Composition",
      "refresh": true, "reload": true, "placeholder": "Select comp", "options": []})");
  // The empty key means no composition and is always the first option.
  widget::addOption(comp, "", "none");
  for (const auto& c : project->children())
    if (types::isFamily(c.get(), types::kComposition))
      widget::addOption(comp, c->name(), nameValue(c.get()));
  widget::append(layout, std::move(comp));

  json cue = widget::fromText(R"({"type": "select", "path": "cue", "label": "Cue",
      "placeholder": "Start from zero", "options": []})");
  widget::addOption(cue, "", "Start from zero");
  const std::string compName = getString("comp", "");
  // "comp" holds the option key, which is the composition's object name, and the project resolves
  // it with findByPath. An empty choice skips the lookup.
  const Obj* selected = compName.empty() ? nullptr : project->findByPath(compName);
  // A timeline offers its cue-family children by name. A cue list numbers its media children in
  // child order, skipping other children, so media, group, media gives "1" and "2". Any other
  // class leaves only "Start from zero".
  if (types::isExactly(selected, types::kTimeline)) {
    for (const auto& c : selected->children())
      if (types::isFamily(c.get(), types::kCue)) widget::addOption(cue, c->name(), nameValue(c.get()));
  } else if (types::isExactly(selected, types::kCueList)) {
    int n = 0;
    for (const auto& c : selected->children()) {
      if (!types::isFamily(c.get(), types::kMedia)) continue;
      const std::string number = std::to_string(++n);
      widget::addOption(cue, number, number);
    }
  }
  widget::append(layout, std::move(cue));

  widget::append(layout, widget::fromText(R"({"type": "input-fader", "path": "play-delay",
      "label": "Delay after Player Start", "params": {"min": 0, "step": 1, "precision": 1,
      "suffix": "s", "disabled": false, "format_to_time": true}})"));
  return layout;
}

}  // namespace corvane::config
