// The Engine's target lookup: target paths to the targets the handlers
// under "target-manager" make, cached for the life of the Engine.
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "engine/engine.h"
#include "foundation/contain.h"
#include "foundation/nkx/str.h"
#include "foundation/nkx/time.h"
#include "render/targets/target.h"
#include "render/targets/target_manager.h"

namespace corvane {
namespace {

// A path no handler took is asked again at most this often: the frame loop
// looks up every named target each frame, and a bad calibration path would
// otherwise be opened (and fail) sixty times a second.
constexpr double kRetrySeconds = 1.0;

// Paths that were declined, with the time of the last try, per Engine
// (its address and construction time, so a later Engine at the same address
// starts afresh). getTarget runs on the GL thread, but tests run several.
using MissKey = std::tuple<const Engine*, double, std::wstring>;
struct Misses {
  std::mutex lock;  // guards `times`
  std::map<MissKey, double> times;
};

Misses& misses() {
  static Misses m;
  return m;
}

// '\\' and '/' name the same path, and a run of separators counts once.
std::wstring targetKey(const std::wstring& path) {
  std::wstring key;
  key.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'\\') c = L'/';
    if (c == L'/' && !key.empty() && key.back() == L'/') continue;
    key.push_back(c);
  }
  return key;
}

std::vector<TargetManager*> targetManagers(const Engine& engine) {
  Obj* group = engine.findChild("target-manager");
  return group != nullptr ? group->getChildren<TargetManager>(true) : std::vector<TargetManager*>{};
}

}  // namespace

Target* Engine::getTarget(const std::wstring& path) {
  if (path.empty()) return nullptr;
  const std::wstring key = targetKey(path);
  if (auto it = targetCache.find(key); it != targetCache.end()) {
    if (it->second->failed) return nullptr;
    ++it->second->useCount;
    return it->second;
  }

  const double now = nkx::time::now();
  Misses& m = misses();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    auto miss = m.times.find(MissKey{this, startTime, key});
    if (miss != m.times.end() && now - miss->second < kRetrySeconds) return nullptr;
  }

  for (TargetManager* manager : targetManagers(*this)) {
    if (manager->failed()) continue;
    // A handler that throws is passed over as one that declines the path.
    Target* target = nullptr;
    if (!contain(manager, "createTarget", nkx::str::toUtf8(key), [&] { target = manager->createTarget(key); }))
      continue;
    if (target == nullptr) continue;
    target->setUid(newUid());
    target->useCount = 1;
    targetCache.emplace(key, target);
    std::lock_guard<std::mutex> guard(m.lock);
    m.times.erase(MissKey{this, startTime, key});
    return target;
  }
  std::lock_guard<std::mutex> guard(m.lock);
  m.times[MissKey{this, startTime, key}] = now;
  return nullptr;
}

void Engine::updateTargets(double time) {
  for (TargetManager* manager : targetManagers(*this)) {
    if (manager->failed()) continue;
    if (!contain(manager, "update", manager->name(), [&] { manager->update(time); })) manager->setFailed();
  }
}

}  // namespace corvane
