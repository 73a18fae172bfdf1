/*
 * Rebuilds a saved project tree and writes back what it could not understand. fromJson loads the
 * object's own values, then hands each saved element to openElement, which tries makeChild for the
 * project classes and loadSavedMedia for media. An element that neither opens goes into kept_ with
 * the number of children opened before it, and toJson puts it back among the serialised children
 * at that position. createChild is the same factory in Obj's override form, where a failed media
 * element is logged and dropped instead of kept.
 */
#include "project/project_obj.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/field.h"
#include "project/group.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/system.h"
#include "project/timeline.h"
#include "project/track.h"

namespace corvane {

Engine* ProjectObj::findEngine() const {
  if (parent_ != nullptr && parent_->isType<Engine>()) return static_cast<Engine*>(parent_);
  return findParentExact<Engine>();
}

Project* ProjectObj::findProject() const {
  if (parent_ != nullptr && parent_->isType<Project>()) return static_cast<Project*>(parent_);
  return findParentExact<Project>();
}

// Example: a stored 7 returns 7 and leaves 8; an absent key returns 1 and leaves 2. At the int64
// maximum the value is stored unchanged, so that number is returned on every later call.
std::int64_t ProjectObj::takeCounter(const char* key) {
  const std::int64_t n = nkx::jpath::getInt64(values_, key, 1);
  nkx::jpath::set(values_, key, n < std::numeric_limits<std::int64_t>::max() ? n + 1 : n);
  return n;
}

namespace {

constexpr const char* kMediaBaseType = "class corvane::Media";

// Media is recognised by "_base-type", not "_type", so any saved element whose base type is this
// name takes the media path whatever its own type.
bool isMediaElement(const json& saved) {
  return nkx::jpath::memberString(saved, "_base-type", "") == kMediaBaseType;
}

}  // namespace

Obj* ProjectObj::makeChild(const json& saved) {
  const std::string type = nkx::jpath::memberString(saved, "_type", "");
  const std::string name = nkx::jpath::memberString(saved, "_varname", "");
  if (type == project::Timeline::kTypeName) return addChild<project::Timeline>(name);
  if (type == project::CueList::kTypeName) return addChild<project::CueList>(name);
  if (type == project::Group::kTypeName) return addChild<project::Group>(name);
  if (type == project::Track::kTypeName) return addChild<project::Track>(name);
  if (type == project::Cue::kTypeName) return addChild<project::Cue>(name);
  if (type == project::Screen::kTypeName) return addChild<project::Screen>(name);
  if (type == project::Field::kTypeName) return addChild<project::Field>(name);
  if (type == project::System::kTypeName) {
    // The file's System merges into the one the project made.
    Obj* system = findChild("system");
    // A missing "system" child, or one of another type, leaves the element unopened rather than
    // creating a second System.
    return system != nullptr && system->isType<project::System>() ? system : nullptr;
  }
  return nullptr;
}

// A media element that loads still answers null, since loadSavedMedia has appended it already; one
// that fails is only logged here, not kept as fromJson keeps it.
Obj* ProjectObj::createChild(const json& saved) {
  if (Obj* child = makeChild(saved)) return child;
  if (isMediaElement(saved)) {
    std::string why;
    if (!loadSavedMedia(saved, why)) error("Media not loaded: {}", why);
    return nullptr;  // loaded in place already; its own elements are not read
  }
  return nullptr;
}

bool ProjectObj::openElement(const json& saved, std::string& why) {
  if (!saved.is_object()) {
    why = "it is no saved object";
    return false;
  }
  // The new or found child then loads the full saved element, including any elements of its own.
  if (Obj* child = makeChild(saved)) {
    child->fromJson(saved);
    return true;
  }
  if (isMediaElement(saved)) return loadSavedMedia(saved, why);
  why = fmt::format("no {} is made here", nkx::jpath::memberString(saved, "_type", "element without a type"));
  return false;
}

bool ProjectObj::fromJson(const json& saved) {
  // Like the children, kept elements add up: a second System element of a
  // file merges into the same System.
  loadOwnJson(saved);
  const json* elements = savedElements(saved);
  if (elements == nullptr) return true;
  for (const json& entry : *elements) {
    std::string why;
    if (openElement(entry, why)) continue;
    // The position is the child count at this moment. Example: A opens, X fails, B opens: X is
    // kept at 1 and written back between A and B.
    kept_.push_back({children_.size(), entry});
    error("Element [{}] kept as saved, not opened: {}", nkx::jpath::memberString(entry, "_varname", ""), why);
  }
  return true;
}

json ProjectObj::toJson() const {
  json j = Obj::toJson();
  if (kept_.empty()) return j;
  json& children = j["elements"];
  json merged = json::array();
  std::size_t next = 0;  // the first kept element not written yet
  // The loop runs one step past the last child so that kept elements positioned beyond the
  // remaining children are flushed at the end. Example: children A, B with kept positions 1 and 5
  // give A, X, B, Y.
  for (std::size_t i = 0; i <= children.size(); ++i) {
    const bool last = i == children.size();
    while (next < kept_.size() && (last || kept_[next].position <= i)) merged.push_back(kept_[next++].saved);
    if (!last) merged.push_back(std::move(children[i]));
  }
  children = std::move(merged);
  return j;
}

bool ProjectObj::loadSavedMedia(const json& saved, std::string& why) {
  Engine* engine = findEngine();
  if (engine == nullptr) {
    why = "no Engine opens media here";
    return false;
  }
  json values;
  if (saved.is_object()) {
    const auto v = saved.find("values");
    if (v != saved.end()) values = *v;
  }
  const std::string source = nkx::jpath::getString(values, "source-file", "");
  const std::size_t before = children_.size();
  // The handler is chosen from the saved "source-file"; when none opens it, a filesystem check
  // only decides whether the reason adds "(no such file)".
  if (engine->loadMediaByPath(nkx::str::fromUtf8(source), values, this, -1) == nullptr) {
    std::error_code ec;
    const bool present = !source.empty() && std::filesystem::exists(nkx::fs::toPath(nkx::str::fromUtf8(source)), ec);
    why = fmt::format("no handler opens [{}]{}", source, present ? "" : " (no such file)");
    return false;
  }
  // The handler appended the media to us; it is our last child. (The
  // media class lives above the project model, so it is taken as an Obj.)
  if (children_.size() <= before || !Engine::isMedia(*children_.back())) {
    // Reached when no new child was appended or the new last child is no media, so a handler that
    // placed the media elsewhere fails here.
    why = fmt::format("[{}] loaded but not placed here", source);
    return false;
  }
  Obj& media = *children_.back();
  // Uid and name come from the saved element, not from the handler; the start hook runs only when
  // mediaOps has one.
  media.setUid(readUid(saved));
  media.setName(nkx::jpath::memberString(saved, "_varname", ""));
  const project::e_media_ops& ops = project::mediaOps();
  if (ops.start != nullptr) ops.start(media);
  return true;
}

}  // namespace corvane
