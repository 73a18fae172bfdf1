// The trash: deleted objects wait under "trash" until the main loop
// destroys them, one tree level per pass, under the render lock, so that no
// object goes while a render frame draws it.

#include <mutex>
#include <string_view>

#include "engine/engine.h"
#include "engine/trash.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"

namespace corvane {

namespace {

std::mutex mediaOpsLock;  // guards theMediaOps
Engine::e_media_ops theMediaOps;

// Pre-order: each object before its own children.
void collectPreOrder(const Obj& node, std::vector<Obj*>& out) {
  for (const auto& child : node.children()) {
    out.push_back(child.get());
    collectPreOrder(*child, out);
  }
}

}  // namespace

void Engine::setMediaOps(const e_media_ops& ops) {
  std::lock_guard<std::mutex> lock(mediaOpsLock);
  theMediaOps = ops;
}

Engine::e_media_ops Engine::mediaOps() {
  std::lock_guard<std::mutex> lock(mediaOpsLock);
  return theMediaOps;
}

bool Engine::isMedia(const Obj& obj) {
  return std::string_view(obj.baseTypeName()) == "class corvane::Media";
}

bool Engine::processTrash() {
  // Other threads move objects in under the render lock (and the web API
  // replaces the project among our children under it); only this thread
  // takes them out, so the collected pointers stay valid after the walk.
  std::vector<Obj*> items;
  {
    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    Obj* trash = findByPath("trash");
    if (trash == nullptr || !trash->isType<Trash>()) return false;
    collectPreOrder(*trash, items);
  }
  if (items.empty()) return true;

  const e_media_ops ops = mediaOps();
  nkx::log::debugPrint("TRASH on {} items", items.size());
  for (Obj* item : items) {
    nkx::log::debugPrint("TRASH < {} /  {}", nkx::jpath::getString(item->values(), "name", ""),
                         item->typeName());

    // Stopping waits for the GL thread to release the media's GL objects,
    // and the GL thread needs the render lock for that: never hold it here.
    if (isMedia(*item)) {
      const auto busy = [&ops, item] { return ops.isBusy != nullptr && ops.isBusy(*item); };
      if (ops.isRunning != nullptr && ops.isRunning(*item)) {
        ScopeLog s(this, "destroy {}", nkx::jpath::getString(item->values(), "source-file", ""));
        if (ops.stop != nullptr) ops.stop(*item, true);
        log("media Stopped");
        if (ops.unload != nullptr && !busy()) ops.unload(*item);
      }
      // A worker that outlived its stop, or GL objects not yet released,
      // still use the media: keep it (and so its parents) for a later pass.
      if (busy()) continue;
    }

    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    if (item->children().empty()) {
      if (Obj* parent = item->parent()) parent->takeChild(item);
    }
  }
  nkx::log::debugPrint("TRASH DONE-------------------");
  return true;
}

bool Engine::GL_updateTrash() {
  Obj* trash = findByPath("trash");
  if (trash == nullptr) return true;
  const e_media_ops ops = mediaOps();
  if (ops.update == nullptr) return true;
  std::vector<Obj*> items;
  collectPreOrder(*trash, items);
  for (Obj* item : items)
    if (isMedia(*item)) ops.update(*item, 0.0);
  return true;
}

}  // namespace corvane
