#pragma once

// corvane::mh::notchLC::MediaManager: the "notchlc" handler. It accepts
// QuickTime files (".mov") whose first video stream carries the tag "nclc"
// (any case) and gives its media the "norm" program and the vertex array
// they draw with. It is the HAP manager without the tag table: the movie is
// read the same way, only the frames differ.

#include <cstdint>
#include <string>

#include "media/mh/hap/media_manager.h"

namespace corvane::mh::notchLC {

class MediaManager : public hap::MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::notchLC::MediaManager", "class corvane::MediaManager")

  MediaManager(Obj* parent, std::string name);

  bool start() override;
  corvane::Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                              std::int64_t index) override;
  // "norm" only.
  nkx::glsl::Program* getShader(const std::string& name) override;

  // Whether a stream's tag text is "nclc" over four characters, any case.
  static bool isNotchTag(const char* tag);
};

}  // namespace corvane::mh::notchLC
