#pragma once

// STAND-IN: the still image handler (stills, PNG and JPEG) is not built yet.
// corvane::mh::still::MediaManager registers as "still" and takes no media (see
// pending_media_manager.h). Whoever builds the handler deletes this file and includes
// "media/mh/still/media_manager.h" in its place in engine/registry/register_handlers.cpp.

#include <string>
#include <utility>

#include "media/pending/pending_media_manager.h"

namespace corvane::mh::still {

class MediaManager : public PendingMediaManager {
 public:
  MediaManager(Obj* parent, std::string name)
      : PendingMediaManager(parent, std::move(name), "corvane::mh::still::MediaManager") {}
};

}  // namespace corvane::mh::still
