#pragma once

// Lookups shared by the control protocols: the Engine above a comm object,
// its project and a composition named by an object path. Callers hold the
// Engine's render lock while they use what these return.

#include <string>

namespace corvane {
class Engine;
class Obj;
class Project;
namespace project {
class Composition;
}
}  // namespace corvane

namespace corvane::comm {

// obj's parent or nearest ancestor that is an Engine; null when none.
Engine* findEngineAbove(const Obj& obj);
// The Engine's child "project" when it is exactly a corvane::Project.
Project* findProjectOf(Engine& engine);
// The project's object at the dotted path when it is of the composition
// family (a Timeline or a CueList); null otherwise and for "".
project::Composition* findComposition(Project& project, const std::string& path);

}  // namespace corvane::comm
