#pragma once

// corvane::MediaManager: one per handler, a child of the Engine's
// "media-manager" group. It recognises the paths its handler plays and makes
// the media for them; on the GL thread it owns the one vertex array object
// the handler's media draw with.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/obj.h"
#include "media/media.h"
#include "render/glsl/program.h"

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

  // GL thread: the program of a shader name, built on its first request
  // and kept for the manager's life; null for a name the handler does not
  // know. The base knows "norm".
  virtual nkx::glsl::Program* getShader(const std::string& name);

  unsigned vertexArray() const { return vao_; }

  // Draws texture over the media's quad with program (built on
  // quadVertexShader): the texture corners from the media's crop, flips and
  // overscan, "color" (1, 1, 1, alpha), the quad where the mapping
  // placed it (the image itself before any mapping), one triangle strip
  // with this manager's vertex array. GL thread.
  void drawTexture(const Media& media, nkx::glsl::Program& program, unsigned texture,
                   const float mvp[16], float alpha) const;

  // Out of play since its per-frame update threw (logged): the Engine no
  // longer updates it or asks it for media.
  bool failed() const { return failed_.load(); }
  void setFailed() { failed_.store(true); }

  // The stages every media program shares: the quad's vertex stage (corners
  // from the vertex index, placed by mvp, pos and size; texture corners in
  // uuv) and the plain fragment stage "norm" (texel * color * op).
  static const char* quadVertexShader();
  static const char* normFragmentShader();
  // Compiles and links the two stages (GL thread); the program is returned
  // also when it did not link (its program() is then 0).
  static std::unique_ptr<nkx::glsl::Program> buildShader(const char* vertex, const char* fragment);

 protected:
  // The cache entry of name; made on the first request with build (whose
  // null result stays none for good). GL thread.
  nkx::glsl::Program* cachedShader(const std::string& name,
                                   const std::function<std::unique_ptr<nkx::glsl::Program>()>& build);

  // Makes a T named "media" under owner (or this manager) at index and
  // loads it. A failed load keeps the media when keepOnFailure is set;
  // otherwise the half-made child is removed and null returned. extra goes
  // to T's constructor after the parent and the name.
  template <typename T, typename... Extra>
  Media* placeAndLoad(const std::wstring& path, const json& settings, Obj* owner,
                      std::int64_t index, bool keepOnFailure, Extra&&... extra) {
    Obj* parent = owner != nullptr ? owner : this;
    auto made = std::make_unique<T>(parent, "media", std::forward<Extra>(extra)...);
    T* media = made.get();
    parent->appendChild(std::move(made));
    if (index >= 0) media->moveTo(parent, static_cast<int>(index));
    bool loaded = false;
    try {
      loaded = media->load(path, settings);
    } catch (...) {
      // A load that throws leaves nothing behind; the Engine asks the next
      // handler.
      std::unique_ptr<Obj> gone = parent->takeChild(media);
      throw;
    }
    if (loaded || keepOnFailure) return media;
    std::unique_ptr<Obj> gone = parent->takeChild(media);
    return nullptr;
  }

 private:
  struct e_shader {
    std::string name;
    std::unique_ptr<nkx::glsl::Program> program;  // none for an unknown name
  };

  unsigned vao_ = 0;
  std::atomic<bool> failed_{false};
  std::vector<e_shader> shaders_;  // GL thread; filled on request, never emptied
};

}  // namespace corvane
