/*
 * Lets the still handler accept a path only when the file exists and its lower-cased extension is
 * in the list that start() fills, then places and loads a still Media for it. Before start() the
 * list is empty and every path is declined.
 */
#include "media/mh/still/media_manager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"
#include "media/mh/still/media.h"

namespace corvane::mh::still {

MediaManager::MediaManager(Obj* parent, std::string name)
    : corvane::MediaManager(parent, std::move(name)) {}

bool MediaManager::start() {
  ScopeLog scope(this, "start()");
  extensions_ = {"png", "jpg", "jpeg"};
  return true;
}

std::string MediaManager::extensionOf(const std::wstring& path) {
  const std::string ext = nkx::str::toLower(nkx::fs::toPath(path).extension().string());
  // substr(1) drops the dot, so "Photo.JPG" gives "jpg". A name without an extension stays empty
  // and is not in the list.
  return ext.empty() ? ext : ext.substr(1);
}

corvane::Media* MediaManager::createMedia(const std::wstring& path, const json& settings, Obj* owner,
                                          std::int64_t index) {
  std::error_code ec;
  // An error from exists() is treated as a missing file, so paths that cannot be checked are
  // declined.
  if (!std::filesystem::exists(nkx::fs::toPath(path), ec) || ec) return nullptr;
  const std::string ext = extensionOf(path);
  if (std::find(extensions_.begin(), extensions_.end(), ext) == extensions_.end()) return nullptr;
  // Kept also when it cannot be decoded: the project keeps the element.
  return placeAndLoad<Media>(path, settings, owner, index, true, this);
}

}  // namespace corvane::mh::still
