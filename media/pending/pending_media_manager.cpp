/*
 * Stands in for a handler that is not built: its constructor logs that the handler is missing, and
 * createMedia always returns null.
 */
#include "media/pending/pending_media_manager.h"

namespace corvane {

PendingMediaManager::PendingMediaManager(Obj* parent, std::string name, const char* handler)
    : MediaManager(parent, std::move(name)) {
  error("{} is not built yet: \"{}\" takes no media", handler, this->name());
}

Media* PendingMediaManager::createMedia(const std::wstring&, const json&, Obj*, std::int64_t) {
  return nullptr;
}

}  // namespace corvane
