#pragma once

// Handlers for tests that throw where a real one might: a media handler
// whose media throws in its load, its decode, its upload (gl_update) or
// its draw, as the setting "throw-at" says, and a target handler whose
// target throws when it renders. The media otherwise play as synthetic
// media (tests/media/synthetic_media.h) and count their GL calls.

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media_manager.h"
#include "media/synthetic_media.h"
#include "render/targets/target.h"
#include "render/targets/target_manager.h"

namespace corvane::test {

class ProbeMedia : public SyntheticMedia {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::ProbeMedia", "class corvane::Media")

  ProbeMedia(Obj* parent, std::string name, std::string throwAt, std::string madeBy)
      : SyntheticMedia(parent, std::move(name)), throwAt(std::move(throwAt)), madeBy(std::move(madeBy)) {}
  ~ProbeMedia() override { stopWorker(); }

  bool MF_Load(const std::wstring& path, const json& settings) override {
    if (throwAt == "load") throw std::runtime_error("probe: load");
    return SyntheticMedia::MF_Load(path, settings);
  }
  int decode(e_request& request) override {
    // A few frames first, as a movie that breaks in its middle.
    if (throwAt == "decode" && decodeCalls.load() >= 3) throw std::runtime_error("probe: decode");
    return SyntheticMedia::decode(request);
  }
  bool gl_update(double) override {
    updates.fetch_add(1);
    if (throwAt == "upload") throw std::runtime_error("probe: upload");
    return true;
  }
  bool gl_draw(const float*, int, int, float) override {
    draws.fetch_add(1);
    if (throwAt == "render") throw std::runtime_error("probe: render");
    return true;
  }

  const std::string throwAt;
  const std::string madeBy;  // the manager's name
  std::atomic<int> updates{0};
  std::atomic<int> draws{0};
};

// Takes "synthetic:" paths. A throwing manager takes only those whose
// settings name a "throw-at", and its media throw there; the other takes
// every one and its media never throw.
class ProbeManager : public MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::ProbeManager", "class corvane::MediaManager")
  ProbeManager(Obj* parent, std::string name, bool throwing)
      : MediaManager(parent, std::move(name)), throwing_(throwing) {}

  Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                     std::int64_t index) override {
    if (nkx::str::toUtf8(path).rfind("synthetic:", 0) != 0) return nullptr;
    const std::string throwAt = throwing_ ? nkx::jpath::getString(settings, "throw-at", "") : "";
    if (throwing_ && throwAt.empty()) return nullptr;
    return placeAndLoad<ProbeMedia>(path, settings, owner, index, false, throwAt, name());
  }

 private:
  bool throwing_;
};

class ThrowingTarget : public Target {
 public:
  using Target::Target;
  bool render(void*, const float*, const float*, float, float, float, float, int, unsigned, int,
              int) override {
    renders.fetch_add(1);
    throw std::runtime_error("probe: target render");
  }
  std::atomic<int> renders{0};
};

// Makes a ThrowingTarget for every "throw:" path.
class ThrowingTargetManager : public TargetManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::ThrowingTargetManager", "class corvane::TargetManager")
  using TargetManager::TargetManager;
  Target* createTarget(const std::wstring& path) override {
    const std::string name = nkx::str::toUtf8(path);
    if (name.rfind("throw:", 0) != 0) return nullptr;
    auto* t = addChild<ThrowingTarget>(name);
    t->addOutput(0, 0, 64, 48);
    return t;
  }
};

}  // namespace corvane::test
