/*
 * Resolves control targets: up from a comm object to its Engine, then down to the project and a
 * composition by path, with null on any mismatch.
 */
#include "engine/control/control_lookup.h"

#include <string_view>

#include "engine/engine.h"
#include "project/composition.h"
#include "project/project.h"

namespace corvane::comm {

Engine* findEngineAbove(const Obj& obj) {
  return obj.findParentExact<Engine>();
}

Project* findProjectOf(Engine& engine) {
  Obj* child = engine.findChild("project");
  return child != nullptr && child->isType<Project>() ? static_cast<Project*>(child) : nullptr;
}

project::Composition* findComposition(Project& project, const std::string& path) {
  if (path.empty()) return nullptr;
  Obj* o = project.findByPath(path);
  // The base type name is checked first, so only composition-family objects reach the
  // dynamic_cast.
  if (o == nullptr || std::string_view(o->baseTypeName()) != project::Composition::kTypeName)
    return nullptr;
  return dynamic_cast<project::Composition*>(o);
}

}  // namespace corvane::comm
