// The media kind of a file: its extension looked up in the video and audio
// "extensions" settings.

#include "engine/registry/media_kind.h"

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "foundation/config/video.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"

namespace corvane {

namespace registry {

namespace {

bool onList(const std::string& ext, const std::string& list) {
  std::vector<std::string> pieces;
  nkx::str::split(list, pieces, ';');
  for (const std::string& piece : pieces)
    if (nkx::str::toLower(piece) == ext) return true;
  return false;
}

}  // namespace

std::string mediaKindOf(const std::string& ext, const std::string& videoList,
                        const std::string& audioList) {
  if (ext.empty()) return "";
  if (onList(ext, videoList)) return "media";
  if (onList(ext, audioList)) return "audio";
  return "";
}

}  // namespace registry

std::string Engine::getMediaKind(const std::wstring& path) const {
  // The native form of a path is its UTF-8 text.
  std::string ext = nkx::str::toLower(nkx::fs::toPath(path).extension().string());
  if (ext.empty()) return "";
  if (ext.front() == '.') ext.erase(0, 1);

  std::string video;
  std::string audio;
  if (Config* config = getConfig(this)) {
    if (config::Video* v = config->getVideo()) video = v->getString("extensions", "");
    if (config::Audio* a = config->getAudio()) audio = a->getString("extensions", "");
  }
  return registry::mediaKindOf(ext, video, audio);
}

}  // namespace corvane
