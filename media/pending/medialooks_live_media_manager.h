#pragma once

// STAND-IN: the live feed handler is not built yet. corvane::mh::medialooks_live::MediaManager
// registers as "medialooks_live" and takes no media (see pending_media_manager.h). Whoever builds
// the handler deletes this file and includes "media/mh/medialooks_live/media_manager.h" in its
// place in engine/registry/register_handlers.cpp.

#include <string>
#include <utility>

#include "media/pending/pending_media_manager.h"

namespace corvane::mh::medialooks_live {

class MediaManager : public PendingMediaManager {
 public:
  MediaManager(Obj* parent, std::string name)
      : PendingMediaManager(parent, std::move(name), "corvane::mh::medialooks_live::MediaManager") {}
};

}  // namespace corvane::mh::medialooks_live
