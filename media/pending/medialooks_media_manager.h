#pragma once

// STAND-IN: the general file handler (any other movie or audio file) is not built yet.
// corvane::mh::medialooks::MediaManager registers as "medialooks" and takes no media (see
// pending_media_manager.h). Whoever builds the handler deletes this file and includes
// "media/mh/medialooks/media_manager.h" in its place in engine/registry/register_handlers.cpp.

#include <string>
#include <utility>

#include "media/pending/pending_media_manager.h"

namespace corvane::mh::medialooks {

class MediaManager : public PendingMediaManager {
 public:
  MediaManager(Obj* parent, std::string name)
      : PendingMediaManager(parent, std::move(name), "corvane::mh::medialooks::MediaManager") {}
};

}  // namespace corvane::mh::medialooks
