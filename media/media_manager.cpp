#include "media/media_manager.h"

#include "platform/gl/gl.h"

namespace corvane {

bool MediaManager::start() { return true; }

bool MediaManager::reserved() { return true; }

bool MediaManager::gl_start() {
  ScopeLog scope(this, "gl_start()");
  if (vao_ == 0) glGenVertexArrays(1, &vao_);
  return vao_ != 0;
}

bool MediaManager::update(double) { return true; }

bool MediaManager::gl_stop() { return true; }

Media* MediaManager::createMedia(const std::wstring&, const json&, Obj*, std::int64_t) {
  return nullptr;
}

}  // namespace corvane
