#pragma once

// corvane::MediaManager: one per handler, a child of the Engine's
// "media-manager" group. It recognises the paths its handler plays and makes
// the media for them; on the GL thread it owns the one vertex array object
// the handler's media draw with.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/obj.h"
#include "media/media.h"

namespace corvane {

class MediaManager : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::MediaManager", "class corvane::MediaManager")

  MediaManager(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
  ~MediaManager() override = default;

  // ---- operations of every manager, in slot order ----
  // GL thread start-up, before gl_start: the handler's one-time set-up.
  virtual bool start();
  virtual bool reserved();
  // GL thread start-up: makes the vertex array object.
  virtual bool gl_start();
  // GL thread, every frame, before the project update.
  virtual bool update(double time);
  virtual bool gl_stop();
  // The media for a path the handler accepts, placed under owner (null:
  // this manager) at index (negative: appended) and loaded; null when the
  // path is not for this handler.
  virtual Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                             std::int64_t index);

  unsigned vertexArray() const { return vao_; }

 protected:
  // Makes a T named "media" under owner (or this manager) at index and
  // loads it. A failed load keeps the media when keepOnFailure is set;
  // otherwise the half-made child is removed and null returned.
  template <typename T>
  Media* placeAndLoad(const std::wstring& path, const json& settings, Obj* owner,
                      std::int64_t index, bool keepOnFailure) {
    Obj* parent = owner != nullptr ? owner : this;
    auto made = std::make_unique<T>(parent, "media");
    T* media = made.get();
    parent->appendChild(std::move(made));
    if (index >= 0) media->moveTo(parent, static_cast<int>(index));
    if (media->load(path, settings) || keepOnFailure) return media;
    std::unique_ptr<Obj> gone = parent->takeChild(media);
    return nullptr;
  }

 private:
  unsigned vao_ = 0;
};

}  // namespace corvane
