#pragma once

// corvane::Trash: the Engine's child "trash", where deleted objects wait
// until the main loop destroys them (Engine::processTrash). Objects are
// moved here instead of being deleted on the spot because the GL thread may
// be drawing them; the trash deletes only under the render lock.

#include <string>

#include "foundation/obj.h"

namespace corvane {

class Trash : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Trash", "class corvane::Trash")

  Trash(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
};

}  // namespace corvane
