/*
 * Finds the Engine for an object, the object itself or the Engine ancestor that findParentExact
 * returns, and hands back its render lock held, or an empty lock.
 */
#include "project/tree_lock.h"

#include "engine/engine.h"

namespace corvane::project {

std::unique_lock<nkx::FifoMutex> lockTree(const Obj& obj) {
  Engine* engine = nullptr;
  if (obj.isType<Engine>())
    engine = const_cast<Engine*>(static_cast<const Engine*>(&obj));
  else
    engine = obj.findParentExact<Engine>();
  if (engine == nullptr) return {};
  return std::unique_lock<nkx::FifoMutex>(engine->renderLock);
}

}  // namespace corvane::project
