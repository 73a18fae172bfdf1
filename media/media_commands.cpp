// The media's value and command hooks and its cue actions: what a cue of a
// cue list does when it starts (the enter action, "action.start.") and when
// it ends (the leave action, "action.finish."), and which cue follows it.

#include <charconv>
#include <string_view>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue_list.h"
#include "project/project.h"
#include "project/screen.h"

namespace corvane {

namespace jp = nkx::jpath;

namespace {

// The new object name from a "_varname" write. The inspector's ID field
// sends a number (or its digits): that becomes "media<number>". Other texts
// are taken as they are, without the dots that would split an object path.
// Empty: the name stays.
std::string varName(const json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_number_integer()) {
    text = value.dump();
  } else if (value.is_number()) {
    const double number = value.get<double>();
    if (number >= 0.0 && number < 1e15) text = std::to_string(static_cast<long long>(number));
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty()) return {};
  bool digits = true;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) return "media" + text;
  std::string name;
  for (char c : text) name += (c == '.' || c == '"') ? '_' : c;
  return name;
}

// A whole decimal integer; false for anything else ("x", "2a", "").
bool parseWholeInt(const std::string& text, long long& out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto result = std::from_chars(first, last, out);
  return result.ec == std::errc() && result.ptr == last && first != last;
}

}  // namespace

bool Media::onValueChange(const std::string& path, json& target, const json& value) {
  if (path == "_varname") {
    log("Set varname from {} to {}", name_, value.is_string() ? value.get<std::string>() : "");
    const std::string name = varName(value);
    if (!name.empty()) name_ = name;
  } else if (path == "audio.external-file") {
    // The worker takes the new file on its next pass.
    log("new external audio to {}", value.is_string() ? value.get<std::string>() : value.dump());
  }
  target = value;
  return true;
}

bool Media::onCommand(const std::string& text) {
  log("Command = {}", text);
  if (text == "reset") {
    for (const char* key : {"image.tl-x", "image.tl-y", "image.br-x", "image.br-y"}) {
      jp::set(values_, key, "0");
    }
    jp::set(values_, "image.overscan-x", std::to_string(getWidth()));
    jp::set(values_, "image.overscan-y", std::to_string(getHeight()));
  }
  return true;
}

bool Media::runActions(int kind) {
  if (kind != 1 && kind != 2) return true;
  const std::string prefix = kind == 1 ? "action.start." : "action.finish.";
  const std::string type = jp::getString(values_, prefix + "type", "");
  project::Composition* comp = composition();

  if (type == "stop" && comp != nullptr) {
    comp->stop();
    return true;
  }
  if (type == "pause" && comp != nullptr) {
    comp->pause();
    return true;
  }

  Media* next = nullptr;
  if (type == "calibration") {
    std::wstring zwf = nkx::str::fromUtf8(jp::getString(values_, prefix + "zwf", ""));
    if (const Engine* engine = findEngine()) zwf = engine->expandPath(zwf);
    if (const Project* project = findParentExact<Project>()) {
      if (project::Screen* screen =
              project->findScreen(jp::getString(values_, prefix + "screen", ""))) {
        jp::set(screen->values(), "zwf-ext", nkx::str::toUtf8(zwf));
      }
    }
  } else if (type == "jump-to-cue" && kind == 1) {
    next = getNextCue("action.start.");
    // A cue that starts itself when it starts would restart on every tick.
    if (next == this) next = nullptr;
  } else if (type == "custom" && comp != nullptr) {
    comp->processScript(jp::getString(values_, prefix + "code", ""));
  }
  if (kind == 2) next = getNextCue("action.finish.");

  if (next != nullptr) {
    const double fade = resolveFadeType() == "crossfade" ? fadeOutTime() : 0.0;
    next->requestStart(true, fade);
  }
  return true;
}

Media* Media::getNextCue(const std::string& action) {
  project::CueList* list = cueList();
  if (list == nullptr) return nullptr;

  std::vector<Media*> items;
  for (Obj* o : list->getMedia(false)) {
    if (auto* m = dynamic_cast<Media*>(o)) items.push_back(m);
  }
  const auto count = static_cast<long long>(items.size());

  if (jp::getString(values_, action + "type", "") == "jump-to-cue") {
    long long k = 0;
    const json& id = jp::resolve(values_, action + "id");
    const bool number = id.is_number_integer() ? (k = id.get<long long>(), true)
                        : id.is_string()       ? parseWholeInt(id.get<std::string>(), k)
                                               : false;
    if (number) {
      --k;
      if (k >= 0 && k < count) return items[static_cast<std::size_t>(k)];
    }
  }
  for (long long i = 0; i < count; ++i) {
    if (items[static_cast<std::size_t>(i)] != this) continue;
    if (i + 1 < count) return items[static_cast<std::size_t>(i + 1)];
    return jp::getBool(list->values(), "loop", false) ? items.front() : nullptr;
  }
  return nullptr;
}

}  // namespace corvane
