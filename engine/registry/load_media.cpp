// Media from a path: the handlers under "media-manager" are asked in their
// order and the first that takes the path makes the media.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/engine.h"
#include "foundation/contain.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "media/media_manager.h"

namespace corvane {

namespace {

std::vector<MediaManager*> mediaManagers(const Engine& engine) {
  Obj* group = engine.findChild("media-manager");
  return group != nullptr ? group->getChildren<MediaManager>(true) : std::vector<MediaManager*>{};
}

// A path that names something on disk that is no regular file (a FIFO, a
// device node, a folder): opening it could block a worker for ever, so no
// handler sees it. Paths that name nothing on disk (live feeds) pass.
bool namesNonRegularFile(const Engine& engine, const std::wstring& path) {
  const std::filesystem::path native = nkx::fs::toPath(engine.expandPath(path));
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(native, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  return !std::filesystem::is_regular_file(status);
}

}  // namespace

Media* Engine::loadMediaByPath(const std::wstring& path, const json& values, Obj* owner,
                               std::int64_t index) {
  ScopeLog scope(this, "loadMediaByPath({}) owner_index_pos={}", nkx::str::toUtf8(path), index);
  if (namesNonRegularFile(*this, path)) {
    error("loadMediaByPath> not a regular file ({})", nkx::str::toUtf8(path));
    return nullptr;
  }
  for (MediaManager* manager : mediaManagers(*this)) {
    if (manager->failed()) continue;
    // A handler that throws is passed over as one that declines the path.
    Media* media = nullptr;
    if (!contain(manager, "createMedia", nkx::str::toUtf8(path),
                 [&] { media = manager->createMedia(path, values, owner, index); })) {
      continue;
    }
    if (media == nullptr) continue;
    log("Open> try {}... OK", manager->typeName());
    media->setUid(newUid());
    return media;
  }
  return nullptr;
}

void Engine::updateMedia(double time) {
  for (MediaManager* manager : mediaManagers(*this)) {
    if (manager->failed()) continue;
    if (!contain(manager, "update", manager->name(), [&] { manager->update(time); })) manager->setFailed();
  }
}

}  // namespace corvane
