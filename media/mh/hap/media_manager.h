#pragma once

// corvane::mh::hap::MediaManager: the "hap" handler. It accepts QuickTime
// files (".mov") whose first video stream carries a HAP codec tag, and gives
// its media the tag table (upload format and shader per tag), the two HAP
// programs ("norm" for RGB(A) block data, "YCoCg" for HAP Q) and the vertex
// array they draw with.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "media/media_manager.h"

namespace corvane::mh::hap {

class MediaManager : public corvane::MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::hap::MediaManager", "class corvane::MediaManager")

  // One row of the tag table.
  struct e_tag {
    std::string shader;
    unsigned format = 0;  // GL compressed internal format
  };

  // GL_MAX_TEXTURE_SIZE assumed until gl_start has asked the driver.
  static constexpr int kDefaultMaxTextureSize = 16384;

  MediaManager(Obj* parent, std::string name);

  bool start() override;
  bool gl_start() override;
  corvane::Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                              std::int64_t index) override;
  nkx::glsl::Program* getShader(const std::string& name) override;

  // The row of a codec tag (four characters, the first in the lowest byte);
  // null for a tag outside the table. GL thread (the table is filled by start).
  const e_tag* findTag(std::uint32_t tag) const;

  // The largest texture side the GL side takes; movies above it are refused
  // at load. Any thread.
  int maxTextureSize() const { return maxTextureSize_.load(); }
  // What gl_start read from the driver; also for a limit set by hand.
  void setMaxTextureSize(int largest) {
    if (largest > 0) maxTextureSize_.store(largest);
  }

  // The fragment stage for HAP Q's scaled YCoCg block data.
  static const char* yCoCgFragmentShader();

 protected:
  // Whether path is an existing ".mov" file (any case) whose first video
  // stream's tag text accepts takes.
  static bool movieWithTag(const std::wstring& path, bool (*accepts)(const char* tag));

 private:
  std::unordered_map<std::uint32_t, e_tag> tags_;  // GL thread
  std::atomic<int> maxTextureSize_{kDefaultMaxTextureSize};
};

}  // namespace corvane::mh::hap
