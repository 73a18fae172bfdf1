/*
 * Picks the NotchLC handler's movies and makes its media. A movie qualifies when movieWithTag
 * accepts it with isNotchTag as the test, and the inherited placeAndLoad builds the Media.
 */
#include "media/mh/notchlc/media_manager.h"

#include <cctype>

#include "media/mh/notchlc/media.h"

namespace corvane::mh::notchLC {

MediaManager::MediaManager(Obj* parent, std::string name)
    : hap::MediaManager(parent, std::move(name)) {}

bool MediaManager::start() {
  ScopeLog scope(this, "start()");
  return true;
}

bool MediaManager::isNotchTag(const char* tag) {
  if (tag == nullptr) return false;
  const char nclc[] = "nclc";
  // Only four characters are compared, each lower-cased, so "NCLC" matches. A shorter tag fails at
  // its terminating zero before anything past it is read.
  for (int i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(tag[i])) != nclc[i]) return false;
  }
  return true;
}

corvane::Media* MediaManager::createMedia(const std::wstring& path, const json& settings,
                                          Obj* owner, std::int64_t index) {
  if (!movieWithTag(path, isNotchTag)) return nullptr;
  return placeAndLoad<Media>(path, settings, owner, index, true, this);
}

// This goes straight to the base MediaManager's lookup and skips the HAP manager's.
nkx::glsl::Program* MediaManager::getShader(const std::string& name) {
  return corvane::MediaManager::getShader(name);
}

}  // namespace corvane::mh::notchLC
