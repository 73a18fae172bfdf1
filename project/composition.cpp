/*
 * Implements a composition: a project object whose settings live in a JSON value tree, with a
 * transport (play, stop, pause, seek), sync propagation to client compositions, text scripts,
 * commands that copy default settings to its media, and the inspector layout. play and seek set
 * origin to transport time minus the position; stop resets the position to 0. Each transport call
 * runs the subclass hook onPlay, onStop or onPause, then sets state, then repeats the call on the
 * sync clients. Media are the descendants that Engine::isMedia accepts, in collect's order.
 * Per-media work goes through the mediaOps table only where its entry is set.
 */
#include "project/composition.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"
#include "project/fade_default_widgets.h"
#include "project/field.h"
#include "project/json_walk.h"
#include "project/media_ops.h"
#include "project/project.h"

namespace corvane::project {

namespace {

// Builds a 0 to 100 percent fader with step 1 and no decimals, then fills in the value path and
// the label; the layout uses it for alpha and volume.
json layoutFader(const char* path, const char* label) {
  json f = widget::fromText(R"({"type": "fader", "params": {"min": 0, "max": 100, "step": 1,
      "precision": 0, "suffix": "%", "disabled": false}})");
  f["path"] = path;
  f["label"] = label;
  return f;
}

}  // namespace

Composition::Composition(Obj* parent, std::string name) : ProjectObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "_title", "Composition");
  nkx::jpath::set(values_, "ui_color", "#aaaaaa");
  nkx::jpath::set(values_, "name", "Composition");
  nkx::jpath::set(values_, "sync.client", false);
  nkx::jpath::set(values_, "sync.master_uid", 0);
  nkx::jpath::set(values_, "audio.volume", 100);
  nkx::jpath::set(values_, "audio.mute", false);
  nkx::jpath::set(values_, "audio.embedded", false);
  nkx::jpath::set(values_, "audio.first-ch", 0);
  nkx::jpath::set(values_, "alpha", 100.0);
  nkx::jpath::set(values_, "show", true);
  nkx::jpath::set(values_, "loop", false);
  nkx::jpath::set(values_, "cue.current_index", 0);
  nkx::jpath::set(values_, "target.zwf", "");
  nkx::jpath::set(values_, "target.coff.x", 0);
  nkx::jpath::set(values_, "target.coff.y", 0);
  nkx::jpath::set(values_, "content.crect.active", false);
  nkx::jpath::set(values_, "content.crect.x", 0);
  nkx::jpath::set(values_, "content.crect.y", 0);
  nkx::jpath::set(values_, "content.crect.w", 0);
  nkx::jpath::set(values_, "content.crect.h", 0);
  nkx::jpath::set(values_, "varindex.media", 1);
  nkx::jpath::set(values_, "varindex.track", 1);
  nkx::jpath::set(values_, "varindex.group", 1);
  nkx::jpath::set(values_, "varindex.cue", 1);
  nkx::jpath::set(values_, "cue.target.zwf", "");
  setFadeAndMappingDefaults(values_);
  std::string defField;
  // The project the composition is built in; without one, the Engine's.
  Project* p = findProject();
  if (p == nullptr) {
    if (Engine* engine = findEngine()) {
      Obj* child = engine->findChild("project");
      if (child != nullptr && child->isType<Project>()) p = static_cast<Project*>(child);
    }
  }
  if (p != nullptr) {
    const std::vector<Field*> fields = p->getChildren<Field>();
    // The default field refers to the first field by name, e.g. "$[fields]/Main" for a field named
    // Main. With no project or no fields, def.field stays empty.
    if (!fields.empty()) defField = "$[fields]/" + fields.front()->name();
  }
  nkx::jpath::set(values_, "def.field", defField);
  nkx::jpath::set(values_, "_sl_var", "");
  // Far in the past, so the hold-back after a seek is open from the start.
  lastSeekStamp = clock() - 10.0;
}

// ---------------------------------------------------------------- transport

double Composition::transportTime() const {
  // After a tick the transport runs on the time of the last tick. Before that it uses the engine
  // clock, or the stored lastTickTime when there is no engine.
  if (ticked.load()) return lastTickTime.load();
  const Engine* engine = findEngine();
  return engine != nullptr ? engine->engineTime.load() : lastTickTime.load();
}

bool Composition::play(const std::string& ref) {
  // Anchors the clock to the current position: at transport time 50.0 with time at 12.0, origin
  // becomes 38.0.
  origin = transportTime() - time.load();
  log("play()");
  // Starting playback clears any pending cue target.
  nkx::jpath::set(values_, "cue.target.zwf", "");
  onPlay(ref);
  // state changes only after onPlay returns, so the hook still sees the state from before the
  // call.
  state.exchange(kPlaying);
  // Clients are played with an empty ref. A client gets no clients of its own (see
  // getSyncClients), so this goes one level deep.
  for (Composition* c : getSyncClients()) c->play("");
  return true;
}

bool Composition::stop() {
  ScopeLog scope(this, "stop()");
  onStop();
  state.exchange(kStopped);
  for (Composition* c : getSyncClients()) c->stop();
  // The position goes back to 0 only after the clients have stopped; origin is left as it was.
  time = 0.0;
  return true;
}

bool Composition::pause() {
  onPause();
  state.exchange(kPaused);
  for (Composition* c : getSyncClients()) c->pause();
  return true;
}

// Only a playing composition with pauseMs above 0 is paused, moved, held and resumed; otherwise
// its state stays as it is. The hold sleeps on the calling thread. For seek(30, 200) while
// playing, pause() also pauses the clients, so their own seek finds them not playing and does not
// sleep; the final play("") resumes them.
bool Composition::seek(double t, double pauseMs) {
  // The media list is taken before anything changes, and it includes nested media.
  const std::vector<Obj*> media = getMedia(true);
  const bool wasPlaying = state.load() == kPlaying;
  const bool hold = wasPlaying && pauseMs > 0.0;
  if (hold) pause();
  time = t;
  // Recomputed after the new time, so the anchor matches position t.
  origin = transportTime() - t;
  // Markers between the old and the new time must not fire.
  prevTime = t;
  const e_media_ops& ops = mediaOps();
  // A resync entry that is not set skips the media step; the time and origin still change.
  if (ops.resync != nullptr)
    for (Obj* m : media) ops.resync(*m, t);
  for (Composition* c : getSyncClients()) c->seek(t, pauseMs);
  if (hold) {
    // The pause is cut to whole milliseconds, e.g. 150.9 waits 150.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(pauseMs)));
    play("");
  }
  return true;
}

void Composition::stampSeek() { lastSeekStamp = clock(); }

// --------------------------------------------------------------------- sync

Composition* Composition::getSyncMaster() const {
  // Only a client with a non-zero master uid has a master; a uid that matches no composition in
  // the project also gives null.
  if (!nkx::jpath::getBool(values_, "sync.client", false)) return nullptr;
  const std::int64_t master = nkx::jpath::getInt64(values_, "sync.master_uid", 0);
  if (master == 0) return nullptr;
  const Project* p = findProject();
  if (p == nullptr) return nullptr;
  for (Composition* c : p->getChildren<Composition>())
    if (c->uid() == static_cast<std::uint64_t>(master)) return c;
  return nullptr;
}

std::vector<Composition*> Composition::getSyncClients() const {
  std::vector<Composition*> out;
  // A client is never a master: propagation goes one level only.
  if (nkx::jpath::getBool(values_, "sync.client", false)) return out;
  const Project* p = findProject();
  if (p == nullptr) return out;
  // Collects the project's compositions that are clients and name this composition's uid as their
  // master.
  for (Composition* c : p->getChildren<Composition>()) {
    if (!nkx::jpath::getBool(c->values(), "sync.client", false)) continue;
    if (static_cast<std::uint64_t>(nkx::jpath::getInt64(c->values(), "sync.master_uid", 0)) ==
        uid_)
      out.push_back(c);
  }
  return out;
}

// ------------------------------------------------------------------ scripts

bool Composition::executeScript(const std::string& text) {
  // Takes exactly play, stop, pause or "set-time=" plus a number, e.g. "set-time=12.5" stamps the
  // seek and seeks to 12.5 with no hold. Any other text returns false.
  log("executeScript({})", text);
  if (text == "play") return play("");
  if (text == "stop") return stop();
  if (text == "pause") return pause();
  static constexpr std::string_view kSetTime = "set-time=";
  if (text.size() >= kSetTime.size() && text.starts_with(kSetTime)) {
    stampSeek();
    return seek(atofText(text.substr(kSetTime.size())), 0.0);
  }
  return false;
}

bool Composition::processScript(const std::string& text) {
  Engine* engine = findEngine();
  std::size_t begin = 0;
  // The <= also handles a last line with no newline: for "play", end becomes 4, then begin becomes
  // 5 and the loop stops. Empty lines, such as the one between "a\n\nb", are skipped.
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    if (!line.empty()) {
      if (engine != nullptr)
        engine->processScriptLine(this, line);
      else
        error("No engine for the script line ({})", line);
    }
    begin = end + 1;
  }
  return true;
}

// ------------------------------------------------------------------- values

bool Composition::onValueChange(const std::string& path, json& target, const json& value) {
  // Setting _varname renames the object to "comp" plus the text; a value that is not a string
  // gives just "comp".
  if (path == "_varname") {
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    log("Set varname from {} to {}", name_, text);
    name_ = fmt::format("comp{}", text);
  }
  // Every path, _varname included, stores the value as given and is accepted.
  target = value;
  return true;
}

bool Composition::onCommand(const std::string& text) {
  log("Command = {}", text);
  // Overwrites the fade settings of each direct media item with the composition's defaults; a
  // missing default gives 0 for the times and "none" for the type.
  if (text == "fade-apply-to-all") {
    const float in = nkx::jpath::getFloat(values_, "def.fade.in_time", 0.0f);
    const float out = nkx::jpath::getFloat(values_, "def.fade.out_time", 0.0f);
    const float cross = nkx::jpath::getFloat(values_, "def.fade.cross_time", 0.0f);
    const std::string type = nkx::jpath::getString(values_, "def.fade.type", "none");
    for (Obj* m : getMedia(false)) {
      nkx::jpath::set(m->values(), "fade.in_time", in);
      nkx::jpath::set(m->values(), "fade.out_time", out);
      nkx::jpath::set(m->values(), "fade.cross_time", cross);
      nkx::jpath::set(m->values(), "fade.type", type);
    }
  } else if (text == "mapping-apply-to-all") {
    const std::string type = nkx::jpath::getString(values_, "def.mapping.type", "fit");
    const std::string pos = nkx::jpath::getString(values_, "def.mapping.pos", "center");
    for (Obj* m : getMedia(false)) {
      nkx::jpath::set(m->values(), "mapping.type", type);
      nkx::jpath::set(m->values(), "mapping.pos", pos);
      for (const char* k : {"x", "y", "w", "h", "z"})
        nkx::jpath::set(m->values(), fmt::format("mapping.{}", k),
                        nkx::jpath::getInt64(values_, fmt::format("def.mapping.{}", k), 0));
    }
  }
  return true;
}

// ------------------------------------------------------------ kind defaults

bool Composition::onPlay(const std::string&) { return true; }
bool Composition::onStop() { return true; }
bool Composition::onPause() { return true; }
void Composition::getStatusExtra(json&) {}
// By default a subclass reports all nested media.
std::vector<Obj*> Composition::getMediaList() { return getMedia(true); }

// ------------------------------------------------------------------- media

std::vector<Obj*> Composition::getMedia(bool recursive) const {
  std::vector<Obj*> out;
  collect(recursive, [&out](Obj* o) {
    if (Engine::isMedia(*o)) out.push_back(o);
  });
  return out;
}

// Counts only direct media; an index that is negative or past the end returns null.
Obj* Composition::getMedia(std::int64_t index) const {
  const std::vector<Obj*> media = getMedia(false);
  if (index < 0 || index >= static_cast<std::int64_t>(media.size())) return nullptr;
  return media[static_cast<std::size_t>(index)];
}

Obj* Composition::getCurrentMedia() const {
  const e_media_ops& ops = mediaOps();
  // Without a cueState entry in the table, no media item counts as current.
  if (ops.cueState == nullptr) return nullptr;
  // A fading item (cue state 2) is not the playing cue.
  for (Obj* m : getMedia(false))
    if (ops.cueState(*m) == 1) return m;
  return nullptr;
}

std::int64_t Composition::indexOfMedia(const Obj* media) const {
  const std::vector<Obj*> list = getMedia(false);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == media) return static_cast<std::int64_t>(i);
  // -1 when the object is not one of the direct media items.
  return -1;
}

// ------------------------------------------------------------------ layout

json Composition::getLayout() {
  // Writes the current object name into _varname so the ID field shows it.
  nkx::jpath::set(values_, "_varname", name_);
  // Cue-list behaviour depends on an exact match of the type name; only that type gets the
  // Crossfade option below.
  const bool cueList = std::string_view(typeName()) == "class corvane::project::CueList";
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "inspector-title", "path": "name",
      "label": "Composition"})"));
  widget::append(layout, widget::fromText(R"({"type": "inline-section", "items": [
      {"label": "ID", "path": "_varname", "type": "edit", "var_number": true},
      {"label": "Color", "path": "ui_color", "type": "color_picker"},
      {"label": "Visibility", "path": "show", "type": "visibility", "inverse": true},
      {"label": "Loop", "path": "loop", "type": "loop"}]})"));
  widget::append(layout, widget::fromText(R"({"type": "dropzone_fields", "path": "def.field",
      "label": "Screen field", "refresh": true})"));
  widget::append(layout, layoutFader("alpha", "Alpha"));

  json audio = widget::fromText(R"({"type": "section", "label": "Audio",
      "extra": {"type": "switch", "path": "audio.mute", "inverse": true}, "items": []})");
  widget::appendItem(audio, layoutFader("audio.volume", "Volume"));
  if (const Engine* engine = findEngine()) {
    // The first-channel select is added only when the engine supplies a non-null one.
    if (json select = engine->audio_FirstChannelSelect(); !select.is_null()) {
      widget::appendItem(audio, std::move(select));
    }
  }

  json client = widget::fromText(R"({"type": "section", "label": "Client",
      "extra": {"type": "switch", "path": "sync.client", "params": {"format": "time"}},
      "items": []})");
  json master = widget::fromText(R"({"type": "select", "path": "sync.master_uid",
      "label": "Master composition", "zero_is_null": true, "options": []})");
  // The master choices are every other composition in the project, by uid and name; the
  // composition itself is left out.
  if (const Project* p = findProject()) {
    for (Composition* c : p->getChildren<Composition>()) {
      if (c == this) continue;
      widget::addOption(master, c->uid(), nkx::jpath::getString(c->values(), "name", ""));
    }
  }
  widget::appendItem(client, std::move(master));

  json fade = widget::fromText(R"({"type": "section", "label": "Fade Default",
      "extra": {"type": "switch", "path": "def.fade.use", "inverse": false}, "items": []})");
  json type = widget::fromText(R"({"type": "select", "path": "def.fade.type",
      "label": "Fade type", "options": []})");
  // Fade type options come in the order None, Crossfade (cue lists only), Fade to black.
  widget::addOption(type, widget::option("none", "None", {"def.fade.in_time", "def.fade.out_time",
                                                          "def.fade.cross_time"}));
  if (cueList)
    widget::addOption(type, widget::option("crossfade", "Crossfade",
                                           {"def.fade.in_time", "def.fade.out_time"}));
  widget::addOption(type, widget::option("fadetoblack", "Fade to black", {"def.fade.cross_time"}));
  widget::appendItem(fade, std::move(type));
  appendFadeTimeFaders(fade);

  json collapse = widget::fromText(R"({"type": "collapse-section", "always-visible": [0, 1, 2],
      "items": []})");
  // Audio, Client and Fade Default go into the collapse section in this order.
  widget::appendItem(collapse, std::move(audio));
  widget::appendItem(collapse, std::move(client));
  widget::appendItem(collapse, std::move(fade));
  widget::append(layout, std::move(collapse));
  return layout;
}

}  // namespace corvane::project
