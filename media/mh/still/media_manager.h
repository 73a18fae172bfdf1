#pragma once

// corvane::mh::still::MediaManager: the "still" handler, asked first. It
// accepts existing files whose extension (any case) is one of its list,
// "png", "jpg" and "jpeg", and gives its media the "norm" program and the
// vertex array they draw with.

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_manager.h"

namespace corvane::mh::still {

class MediaManager : public corvane::MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::still::MediaManager", "class corvane::MediaManager")

  MediaManager(Obj* parent, std::string name);

  // Fills the extension list (GL thread start-up, under the render lock).
  bool start() override;
  corvane::Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                              std::int64_t index) override;

  const std::vector<std::string>& extensions() const { return extensions_; }

  // A path's extension in UTF-8, lower-cased, without its dot ("" for none).
  static std::string extensionOf(const std::wstring& path);

 private:
  std::vector<std::string> extensions_;
};

}  // namespace corvane::mh::still
