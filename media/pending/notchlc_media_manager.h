#pragma once

// STAND-IN: the NotchLC handler is not built yet. corvane::mh::notchLC::MediaManager registers as
// "notchlc" and takes no media (see pending_media_manager.h). Whoever builds the handler deletes
// this file and includes "media/mh/notchlc/media_manager.h" in its place in
// engine/registry/register_handlers.cpp.

#include <string>
#include <utility>

#include "media/pending/pending_media_manager.h"

namespace corvane::mh::notchLC {

class MediaManager : public PendingMediaManager {
 public:
  MediaManager(Obj* parent, std::string name)
      : PendingMediaManager(parent, std::move(name), "corvane::mh::notchLC::MediaManager") {}
};

}  // namespace corvane::mh::notchLC
