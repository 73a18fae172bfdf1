/*
 * Builds and runs the project root. The constructor fills the default values, adds the System and
 * can add a first screen with a field on it. update and present then drive the direct children
 * each frame. New screens and fields are numbered from "varindex.*" counters. The default screen
 * claims one entry of the system's "output-list" by writing its name into "owner", and its field
 * points at it through a "$[screens]/" reference that findScreen resolves.
 */
#include "project/project.h"

#include <string_view>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"
#include "project/composition.h"
#include "project/display_scale.h"
#include "project/field.h"
#include "project/json_walk.h"
#include "project/media_ops.h"
#include "project/screen.h"
#include "project/system.h"

namespace corvane {

using project::Composition;
using project::Field;
using project::Screen;
using project::System;

namespace {
// A screen reference in a field's "screen" value; findScreen strips this prefix before it compares
// names.
constexpr std::string_view kScreensPrefix = "$[screens]/";

// The display picker of the output target as a new project shows it.
json initialSysDisplays(const Engine* engine) {
  // The bounding box starts as the unit square (0, 0, 1, 1).
  json d;
  nkx::jpath::set(d, "output.bounding-box.x", 0.0);
  nkx::jpath::set(d, "output.bounding-box.y", 0.0);
  nkx::jpath::set(d, "output.bounding-box.w", 1.0);
  nkx::jpath::set(d, "output.bounding-box.h", 1.0);
  json displays;
  // Without an engine, or when displayScale gives no positive scale, "output.displays" stays null
  // rather than an empty array.
  if (engine != nullptr) {
    const nkx::win::DisplayList& list = engine->displays;
    const double s = project::displayScale(list);
    if (s > 0.0) {
      displays = json::array();
      // Entries are named "display 1", "display 2" and so on in list order. Each keeps both its
      // normalised rectangle (x, y, w, h) and its original pixels (ox, oy, ow, oh).
      int n = 1;
      for (const nkx::win::e_display& m : list.displays) {
        const project::e_norm_rect r = project::normalise(list, s, m.x, m.y, m.w, m.h);
        json e;
        e["name"] = fmt::format("display {}", n++);
        e["status"] = 0;
        e["x"] = r.x;
        e["y"] = r.y;
        e["w"] = r.w;
        e["h"] = r.h;
        e["ox"] = m.x;
        e["oy"] = m.y;
        e["ow"] = m.w;
        e["oh"] = m.h;
        displays.push_back(std::move(e));
      }
    }
  }
  nkx::jpath::set(d, "output.displays", displays);
  nkx::jpath::set(d, "splits.rows", 1);
  nkx::jpath::set(d, "splits.cols", 1);
  nkx::jpath::set(d, "splits.show", false);
  // A 1x1 split grid with its one item: row 1, col 1, named "0,0".
  json item;
  item["name"] = "0,0";
  item["row"] = 1;
  item["col"] = 1;
  item["status"] = 0;
  nkx::jpath::set(d, "splits.items", json::array({item}));
  return d;
}

// An object button of the project inspector.
json objectButton(const std::string& label, std::uint64_t uid) {
  // The button text is always "Config"; the label carries the caller's name. Pressing it sends
  // "inspector-load" with type "corObj" and the object's uid.
  json b = widget::fromText(R"({"type": "btn-command", "text": "Config"})");
  b["label"] = label;
  b["value"] = widget::commandObject("inspector-load", json{{"type", "corObj"}, {"uid", uid}});
  return b;
}

// A button with an empty label whose text and command come from the caller.
json addButton(const char* text, const char* command) {
  json b = widget::fromText(R"({"type": "btn-command", "label": ""})");
  b["text"] = text;
  b["value"] = widget::commandObject(command);
  return b;
}

}  // namespace

Project::Project(Obj* parent, std::string name, bool withDefaultScreen)
    : ProjectObj(parent, std::move(name)) {
  // Both clocks start at construction, so the first autosave is due one period after the project
  // is made.
  saveTime = clock();
  autosaveTime = saveTime;
  // The constructor may run before the parent appends us: look at the
  // parent itself first.
  Engine* engine = findEngine();
  // Without an engine no uid is assigned, here or to the system, screen and field made below.
  if (engine != nullptr) uid_ = engine->newUid();

  nkx::jpath::set(values_, "_title", "Project");
  nkx::jpath::set(values_, "name", "Project");
  nkx::jpath::set(values_, "path", "");
  nkx::jpath::set(values_, "audio.volume", 100);
  nkx::jpath::set(values_, "audio.mute", false);
  nkx::jpath::set(values_, "corvane-version", engine != nullptr ? engine->versionText : "");
  nkx::jpath::set(values_, "alpha", 100.0);
  nkx::jpath::set(values_, "show", true);
  nkx::jpath::set(values_, "_sl_var", "");
  nkx::jpath::set(values_, "autosave.use", true);
  nkx::jpath::set(values_, "autosave.period", "10");
  nkx::jpath::set(values_, "target.sys-displays", initialSysDisplays(engine));
  nkx::jpath::set(values_, "target.x", 0);
  nkx::jpath::set(values_, "target.y", 0);
  nkx::jpath::set(values_, "target.w", 0);
  nkx::jpath::set(values_, "target.h", 0);
  nkx::jpath::set(values_, "target.zwf", "");
  nkx::jpath::set(values_, "control.reset-button", 0);
  nkx::jpath::set(values_, "control.test-button", 0);
  // "varindex.composition" is not set here, so nextCompositionIndex starts from its absent-value
  // default of 1.
  nkx::jpath::set(values_, "varindex.timeline", 1);
  nkx::jpath::set(values_, "varindex.cuelist", 1);
  nkx::jpath::set(values_, "varindex.system", 1);
  nkx::jpath::set(values_, "varindex.screen", 1);
  nkx::jpath::set(values_, "varindex.field", 1);

  // The System is added before anything else, so it is the first child.
  System* system = addChild<System>("system");
  if (engine != nullptr) system->setUid(engine->newUid());

  // addDefaultScreen looks the System up by path, so it runs only after the System exists.
  if (withDefaultScreen) addDefaultScreen();
}

Project::~Project() = default;

std::int64_t Project::nextScreenIndex() { return takeCounter("varindex.screen"); }
std::int64_t Project::nextFieldIndex() { return takeCounter("varindex.field"); }
std::int64_t Project::nextCompositionIndex() { return takeCounter("varindex.composition"); }

bool Project::addDefaultScreen() {
  Engine* engine = findEngine();
  System* system = findByPath<System>("system");

  Screen* screen = addChild<Screen>("screen");
  if (engine != nullptr) screen->setUid(engine->newUid());
  // With "varindex.screen" at 1, the screen is named "screen1", shown as "Screen #1", and the
  // counter becomes 2.
  const std::int64_t ns = nextScreenIndex();
  screen->setName(fmt::format("screen{}", ns));
  nkx::jpath::set(screen->values(), "name", fmt::format("Screen #{}", ns));

  // One output: that one. Several: the first that is not the primary
  // display, so the operator's desktop stays free.
  json* listNode = nullptr;
  // An output is claimed only when the system's values are an object holding "output-list";
  // otherwise the screen owns no output.
  if (system != nullptr && system->values().is_object()) {
    auto it = system->values().find("output-list");
    if (it != system->values().end()) listNode = &*it;
  }
  if (listNode != nullptr) {
    json& list = *listNode;
    json* claim = nullptr;
    // A one-entry list is claimed whatever its "primary" says. With several entries, the first
    // object whose "primary" is an explicit false is claimed, so an entry without the flag is
    // passed over. No match, or a list that is not an array, leaves every entry unclaimed.
    if (list.is_array() && list.size() == 1) {
      claim = &list[0];
    } else if (list.is_array()) {
      for (json& e : list) {
        if (!e.is_object()) continue;
        const auto p = e.find("primary");
        if (p != e.end() && p->is_boolean() && !p->get<bool>()) {
          claim = &e;
          break;
        }
      }
    }
    // A chosen entry that is not an object is left alone; an existing "owner" on an object is
    // overwritten.
    if (claim != nullptr && claim->is_object()) (*claim)["owner"] = screen->name();
  }

  Field* field = addChild<Field>("field");
  if (engine != nullptr) field->setUid(engine->newUid());
  const std::int64_t nf = nextFieldIndex();
  field->setName(fmt::format("field{}", nf));
  nkx::jpath::set(field->values(), "name", fmt::format("Field #{}", nf));
  // The reference reads "$[screens]/screen1", which is the form findScreen accepts.
  nkx::jpath::set(field->values(), "screen", std::string(kScreensPrefix) + screen->name());
  return true;
}

bool Project::update(double time) {
  for (Screen* s : getChildren<Screen>()) s->outputRect = s->getOutputRect();
  for (Field* f : getChildren<Field>()) {
    f->rect = f->getRect();
    // A field without a screen stores "screen-uid" 0.
    nkx::jpath::set(f->values(), "screen-uid",
                    f->screen != nullptr ? f->screen->uid() : std::uint64_t{0});
  }
  for (Composition* c : getChildren<Composition>()) c->update(time);
  // The autosave check runs after every composition has ticked, so the text it may serialise
  // reflects this frame.
  checkAutosave();
  return true;
}

bool Project::present(void* context, int width, int height) {
  for (Screen* s : getChildren<Screen>()) s->present(context, width, height);
  return true;
}

json Project::getCompositionStatus() {
  json out;
  // push_back on a null json makes it an array, so with no compositions the result stays null.
  for (Composition* c : getChildren<Composition>()) out.push_back(c->getStatus());
  return out;
}

json Project::getMediaStatus() {
  json out;
  const project::e_media_ops& ops = project::mediaOps();
  // collect(true, …) walks the whole tree, not only direct children. The first media turns out
  // from null into an object. Two media with the same uid share one key, and the later one visited
  // wins.
  collect(true, [&out, &ops](Obj* o) {
    if (!Engine::isMedia(*o)) return;
    // Without a getStatus operation each media maps to null.
    out[std::to_string(o->uid())] = ops.getStatus != nullptr ? ops.getStatus(*o) : json();
  });
  return out;
}

Screen* Project::findScreen(const std::string& ref) const {
  const std::vector<Screen*> screens = getChildren<Screen>();
  if (screens.empty()) return nullptr;
  std::string_view name(ref);
  // "$[screens]/screen2" and "screen2" both match the screen named screen2. An unknown name falls
  // back to the first screen, not to null.
  if (name.starts_with(kScreensPrefix)) name.remove_prefix(kScreensPrefix.size());
  for (Screen* s : screens)
    if (s->name() == name) return s;
  return screens.front();
}

bool Project::onValueChange(const std::string& path, json& target, const json& value) {
  // Old and new values are logged before any check, refused writes included.
  log("Changing {} from {} to {}", path, project::compactText(target),
      project::compactText(value));
  if (path == "path") {
    message_ = json{{"message", "The project path is set by load, save and rename"}};
    return error("Refused to write the project path through its values");
  }
  // Target and control paths go to the target handler, which decides on its own whether to store;
  // target is not assigned here.
  if (isTargetValuePath(path)) return onTargetValueChange(path, target, value);
  // Any other path stores the value exactly as given, with no type check.
  target = value;
  return true;
}

bool Project::onCommand(const std::string& text) {
  // Every command is only logged and reported as handled.
  log("Command = {}", text);
  return true;
}

json Project::getLayout() {
  json sections = json::array();

  json audio = widget::fromText(R"({"type": "section", "label": "Audio",
      "extra": {"type": "switch", "path": "audio.mute", "inverse": true}, "items": [
      {"type": "input-fader", "path": "audio.volume", "label": "Volume",
       "params": {"min": 0, "max": 100, "step": 1, "precision": 0, "suffix": "%",
                  "disabled": false}}]})");
  sections.push_back(std::move(audio));

  json systems = widget::fromText(R"({"type": "section", "label": "Systems", "items": []})");
  // System buttons show the object name, while screen and field buttons show the "name" value
  // (such as "Screen #1"), or an empty label when it is absent.
  for (System* s : getChildren<System>()) widget::appendItem(systems, objectButton(s->name(), s->uid()));
  sections.push_back(std::move(systems));

  json screens = widget::fromText(R"({"type": "section", "label": "Screens", "items": []})");
  for (Screen* s : getChildren<Screen>())
    widget::appendItem(screens,
                       objectButton(nkx::jpath::getString(s->values(), "name", ""), s->uid()));
  widget::appendItem(screens, addButton("Add screen", "add-screen&load"));
  sections.push_back(std::move(screens));

  json fields = widget::fromText(R"({"type": "section", "label": "Fields", "items": []})");
  for (Field* f : getChildren<Field>())
    widget::appendItem(fields,
                       objectButton(nkx::jpath::getString(f->values(), "name", ""), f->uid()));
  widget::appendItem(fields, addButton("Add field", "add-field&load"));
  sections.push_back(std::move(fields));

  sections.push_back(widget::fromText(R"({"type": "section", "label": "Variables", "items": [
      {"type": "edit-multiline", "path": "_sl_var",
       "params": {"title": "", "btn": "update", "height": "100px"}}]})"));
  sections.push_back(widget::fromText(R"({"type": "section", "label": "Options", "items": [
      {"type": "switch", "path": "autosave.use", "label": "Autosave"},
      {"type": "edit", "path": "autosave.period", "label": "Autosave period (min) ",
       "params": {"width": "100px"}}]})"));

  // All sections go inside one collapse-section, the only top-level item of the layout.
  json collapse = widget::fromText(R"({"type": "collapse-section"})");
  collapse["items"] = std::move(sections);
  json layout;
  widget::append(layout, std::move(collapse));
  return layout;
}

}  // namespace corvane
