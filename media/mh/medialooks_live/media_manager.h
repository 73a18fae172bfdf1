#pragma once

// corvane::mh::medialooks_live::MediaManager: the "medialooks_live" handler.
// It takes the paths under "$[live_feed]/" and makes live media that
// capture from a device of the media kit ("$[live_feed]/medialooks:" and
// the device's name); it lists the kit's video devices for the file
// browser and builds one program per pixel format the media draw with.

#include <cstdint>
#include <string>

#include "media/media_manager.h"

namespace corvane::mh::medialooks_live {

class MediaManager : public corvane::MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::medialooks_live::MediaManager", "class corvane::MediaManager")

  static constexpr const char* kPathPrefix = "$[live_feed]/";
  static constexpr const char* kDevicePrefix = "$[live_feed]/medialooks:";

  MediaManager(Obj* parent, std::string name);

  bool start() override;
  corvane::Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                              std::int64_t index) override;

  // {"count": devices the kit counts, "items": [{"name", "dev", "busy"}]}
  // ("items" only when a device is listed). Any thread.
  json getDeviceList();
  // The kit's index of the video device of exactly that name; -1 when none.
  int getDeviceIndex(const std::wstring& name);
  // The program of a pixel format (GL thread): the 4:2:2 program for YUY2
  // and for HDYC/UYVY, a plain texel program for every other format.
  nkx::glsl::Program* getProgram(std::uint32_t fcc);

  static const char* yuy2FragmentShader();
  static const char* rgbFragmentShader();
};

// The same lookups without a manager (logging through owner).
json deviceList(const Obj& owner);
int deviceIndex(const Obj& owner, const std::wstring& name);

}  // namespace corvane::mh::medialooks_live
