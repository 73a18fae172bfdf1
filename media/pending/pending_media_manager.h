#pragma once

// corvane::PendingMediaManager: what registers in the place of a media
// handler that is not built yet. It keeps the handler's name and place in
// the order, says at registration that the handler is missing, and takes
// no path, so its media fall through to the handlers after it (and none
// plays that the handler would have played). It is the base of the
// stand-ins in this folder; the last of them to go deletes it too.

#include <string>

#include "media/media_manager.h"

namespace corvane {

class PendingMediaManager : public MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::PendingMediaManager", "class corvane::MediaManager")

  // handler: the missing handler's class, for the log line.
  PendingMediaManager(Obj* parent, std::string name, const char* handler);

  // Always null: there is no handler to open the path with.
  Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                     std::int64_t index) override;
};

}  // namespace corvane
