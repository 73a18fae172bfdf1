#include "project/project_obj.h"

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/field.h"
#include "project/group.h"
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
  return nullptr;
}

}  // namespace corvane
