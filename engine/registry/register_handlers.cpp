// The handlers the Engine asks for media and output targets, registered
// once by create().

#include <memory>
#include <string>

#include "engine/engine.h"
#include "media/media_manager.h"
#include "render/targets/target_manager.h"
#include "render/targets/zsys/manager.h"

// Every handler, in the order it is asked. A handler not built yet is a
// stand-in under */pending/ that logs so at registration and takes nothing;
// whoever builds it swaps its include here for the real header.
#include "media/mh/hap/media_manager.h"
#include "media/mh/medialooks/media_manager.h"
#include "media/pending/medialooks_live_media_manager.h"
#include "media/pending/notchlc_media_manager.h"
#include "media/pending/still_media_manager.h"
#include "render/pending/zwf_manager_pending.h"

namespace corvane {

namespace {

// Builds a manager under group and appends it; the GL thread starts media
// managers later, target managers are started by the caller.
template <typename T>
T* addManager(Obj& group, const char* name) {
  auto made = std::make_unique<T>(&group, name);
  T* raw = made.get();
  group.appendChild(std::move(made));
  return raw;
}

}  // namespace

bool Engine::registerHandlers() {
  ScopeLog scope(this, "registerHandlers()");

  // Asked in this order: a still or a HAP/NotchLC movie before the
  // general file handler, which takes any existing file.
  if (Obj* media = findChild("media-manager")) {
    log("corvane::mh::still::MediaManager...");
    addManager<mh::still::MediaManager>(*media, "still");
    log("corvane::mh::hap::MediaManager...");
    addManager<mh::hap::MediaManager>(*media, "hap");
    log("corvane::mh::notch::MediaManager...");
    addManager<mh::notchLC::MediaManager>(*media, "notchlc");
    log("corvane::mh::medialooks_live::MediaManager...");
    addManager<mh::medialooks_live::MediaManager>(*media, "medialooks_live");
    log("corvane::mh::medialooks::MediaManager...");
    addManager<mh::medialooks::MediaManager>(*media, "medialooks");
    // A media's "audio.external-file" plays through the general file handler.
    Media::setOverlayFactory(&mh::medialooks::makeAudioOverlay);
  }

  if (Obj* targets = findChild("target-manager")) {
    log("corvane::th::zsys::Manager...");
    {
      // Started before it joins the group: its custom target sets are
      // loaded before any lookup can reach it.
      auto zsys = std::make_unique<th::zsys::Manager>(targets, "zsys");
      zsys->start();
      targets->appendChild(std::move(zsys));
    }
    log("corvane::th::zwf::Manager...");
    addManager<th::zwf::Manager>(*targets, "zwf");
  }
  return true;
}

}  // namespace corvane
