#include "project/tree_lock.h"

#include "engine/engine.h"

namespace corvane::project {

std::unique_lock<std::mutex> lockTree(const Obj& obj) {
  Engine* engine = nullptr;
  if (obj.isType<Engine>())
    engine = const_cast<Engine*>(static_cast<const Engine*>(&obj));
  else
    engine = obj.findParentExact<Engine>();
  if (engine == nullptr) return {};
  return std::unique_lock<std::mutex>(engine->renderLock);
}

}  // namespace corvane::project
