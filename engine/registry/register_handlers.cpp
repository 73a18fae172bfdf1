// The handlers the Engine asks for media and output targets, registered
// once by create(). A handler whose folder is not part of this build is
// left out: its paths then fall through to the handlers after it.

#include <memory>
#include <string>

#include "engine/engine.h"
#include "media/media_manager.h"
#include "render/targets/target_manager.h"
#include "render/targets/zsys/manager.h"

#if __has_include("media/mh/still/media_manager.h")
#include "media/mh/still/media_manager.h"
#define CORVANE_HAVE_MH_STILL 1
#endif
#if __has_include("media/mh/hap/media_manager.h")
#include "media/mh/hap/media_manager.h"
#define CORVANE_HAVE_MH_HAP 1
#endif
#if __has_include("media/mh/notchlc/media_manager.h")
#include "media/mh/notchlc/media_manager.h"
#define CORVANE_HAVE_MH_NOTCHLC 1
#endif
#if __has_include("media/mh/medialooks_live/media_manager.h")
#include "media/mh/medialooks_live/media_manager.h"
#define CORVANE_HAVE_MH_MEDIALOOKS_LIVE 1
#endif
#if __has_include("media/mh/medialooks/media_manager.h")
#include "media/mh/medialooks/media_manager.h"
#define CORVANE_HAVE_MH_MEDIALOOKS 1
#endif
#if __has_include("render/targets/zwf/manager.h")
#include "render/targets/zwf/manager.h"
#define CORVANE_HAVE_TH_ZWF 1
#endif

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
#ifdef CORVANE_HAVE_MH_STILL
    log("corvane::mh::still::MediaManager...");
    addManager<mh::still::MediaManager>(*media, "still");
#endif
#ifdef CORVANE_HAVE_MH_HAP
    log("corvane::mh::hap::MediaManager...");
    addManager<mh::hap::MediaManager>(*media, "hap");
#endif
#ifdef CORVANE_HAVE_MH_NOTCHLC
    log("corvane::mh::notch::MediaManager...");
    addManager<mh::notchLC::MediaManager>(*media, "notchlc");
#endif
#ifdef CORVANE_HAVE_MH_MEDIALOOKS_LIVE
    log("corvane::mh::medialooks_live::MediaManager...");
    addManager<mh::medialooks_live::MediaManager>(*media, "medialooks_live");
#endif
#ifdef CORVANE_HAVE_MH_MEDIALOOKS
    log("corvane::mh::medialooks::MediaManager...");
    addManager<mh::medialooks::MediaManager>(*media, "medialooks");
#endif
    (void)media;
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
#ifdef CORVANE_HAVE_TH_ZWF
    log("corvane::th::zwf::Manager...");
    addManager<th::zwf::Manager>(*targets, "zwf");
#endif
  }
  return true;
}

}  // namespace corvane
