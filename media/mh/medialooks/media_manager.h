#pragma once

// corvane::mh::medialooks::MediaManager: the "medialooks" handler, asked
// last. It takes every existing file the other handlers passed over and
// opens it through the media kit's file reader; its media draw with one of
// two programs it builds and keeps: "eMFCC_HDYC" (packed 4:2:2 converted
// to RGB in the shader) and "eMFCC_RGB32" (B, G, R, A texels).

#include <memory>
#include <string>

#include "media/media_manager.h"

namespace corvane::mh::medialooks {

class MediaManager : public corvane::MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::medialooks::MediaManager", "class corvane::MediaManager")

  MediaManager(Obj* parent, std::string name);

  bool start() override;
  corvane::Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                              std::int64_t index) override;
  // The program of a shader name, built on its first request (GL thread);
  // null for names other than "eMFCC_HDYC" and "eMFCC_RGB32".
  nkx::glsl::Program* getShader(const std::string& name) override;
  nkx::glsl::Program* getProgram(const std::string& name) { return getShader(name); }

  // The fragment stages of the two programs.
  static const char* hdycFragmentShader();
  static const char* rgb32FragmentShader();
};

// What both kit managers do at GL start: COM for the calling thread (a
// failure is logged and not fatal) and FFmpeg's log into ours.
bool startKit(const Obj& owner);

// The external audio overlay of a media: a general file media named
// "audio-overlay" without a manager, whose parent is owner (it is not one
// of owner's children). The player registers it as the overlay factory.
std::unique_ptr<corvane::Media> makeAudioOverlay(corvane::Media* owner);

}  // namespace corvane::mh::medialooks
