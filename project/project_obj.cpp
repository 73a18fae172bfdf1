#include "project/project_obj.h"

#include <limits>

#include "engine/engine.h"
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

std::int64_t ProjectObj::takeCounter(const char* key) {
  const std::int64_t n = nkx::jpath::getInt64(values_, key, 1);
  nkx::jpath::set(values_, key, n < std::numeric_limits<std::int64_t>::max() ? n + 1 : n);
  return n;
}

Obj* ProjectObj::createChild(const json& saved) {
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
    return system != nullptr && system->isType<project::System>() ? system : nullptr;
  }
  if (nkx::jpath::memberString(saved, "_base-type", "") == "class corvane::Media") {
    loadSavedMedia(saved);
    return nullptr;  // loaded in place already; its own elements are not read
  }
  return nullptr;
}

bool ProjectObj::loadSavedMedia(const json& saved) {
  Engine* engine = findEngine();
  if (engine == nullptr) return false;
  json values;
  if (saved.is_object()) {
    const auto v = saved.find("values");
    if (v != saved.end()) values = *v;
  }
  const std::string source = nkx::jpath::getString(values, "source-file", "");
  const std::size_t before = children_.size();
  if (engine->loadMediaByPath(nkx::str::fromUtf8(source), values, this, -1) == nullptr) {
    return error("Media [{}] not loaded: no handler opens it", source);
  }
  // The handler appended the media to us; it is our last child. (The
  // media class lives above the project model, so it is taken as an Obj.)
  if (children_.size() <= before || !Engine::isMedia(*children_.back())) {
    return error("Media [{}] loaded but not placed here", source);
  }
  Obj& media = *children_.back();
  media.setUid(readUid(saved));
  media.setName(nkx::jpath::memberString(saved, "_varname", ""));
  const project::e_media_ops& ops = project::mediaOps();
  if (ops.start != nullptr) ops.start(media);
  return true;
}

}  // namespace corvane
