/*
 * Keeps the Engine's "perf" group, the display profiles and a serial counter, and creates, finds
 * and walks Perf counters in that group. startPerf must run first, because it records the group
 * pointer that addPerf, getPerf and forEachPerf use. All of these take the registry mutex, so
 * creation and lookup from different threads do not interleave. Profiles are parsed from constant
 * texts, and "sys::ram" is computed from the machine's memory.
 */
#include "foundation/perf_registry.h"

#include <unistd.h>

#include <memory>

#include "foundation/group.h"
#include "foundation/perf.h"

namespace corvane {

namespace {
// The fixed profiles are constant texts of this file.
json constant(const char* text) { return json::parse(text); }
}  // namespace

bool PerfRegistry::startPerf(Obj* owner) { return startPerf(owner, totalMemoryBytes()); }

bool PerfRegistry::startPerf(Obj* owner, std::uint64_t totalMemoryBytes) {
  Obj::ScopeLog scope(owner, "startPerf()");
  constexpr std::uint64_t kGiB = 1ull << 30;
  // Rounds up: 16 GiB plus one byte gives 17, and 0 bytes gives 0.
  const std::uint64_t gib = (totalMemoryBytes + kGiB - 1) / kGiB;

  std::lock_guard<std::mutex> g(lock_);
  owner_ = owner;
  group_ = nullptr;
  if (owner_ != nullptr) {
    // An existing child named "perf" is reused, so a second startPerf adds no second group.
    group_ = owner_->findChild("perf");
    if (group_ == nullptr) group_ = owner_->addChild<Group>("perf");
  }
  defaultProfile_ = constant(R"({"type": 1, "colors": ["#AAAAAA"], "ranges": [[0, 100]]})");
  profiles_["fps"] = constant(R"({"type": 3, "colors": ["#ffff00", "#00ff00", "#ffff00"],
      "ranges": [[0, 58], [58, 62], [62, 100]]})");
  profiles_["fdiff"] = constant(R"({"type": 3, "colors": ["#00ff00", "#ffff00", "#ff0000"],
      "ranges": [[0, 17], [17, 33], [33, 66]]})");
  profiles_["sys::ram"] = ramProfile(gib);
  return true;
}

json PerfRegistry::ramProfile(std::uint64_t gib) {
  // Integer percentages are truncated. For 16 GiB, low is 0 and mid is 4, giving the ranges [0,0],
  // [0,4] and [4,16], with red on the first.
  const std::uint64_t low = gib * 5 / 100;
  const std::uint64_t mid = gib * 25 / 100;
  json p = json::object();
  p["type"] = 3;
  p["colors"] = json::array({"#ff0000", "#ffff00", "#00ff00"});
  p["ranges"] = json::array({json::array({0, low}), json::array({low, mid}), json::array({mid, gib})});
  return p;
}

std::uint64_t PerfRegistry::totalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 when a value is unknown, and this turns that into 0.
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

json PerfRegistry::profile(const std::string& name) const {
  std::lock_guard<std::mutex> g(lock_);
  const auto it = profiles_.find(name);
  return it != profiles_.end() ? it->second : defaultProfile_;
}

Perf* PerfRegistry::addPerf(const std::string& name, const std::string& group,
                            const std::string& niceName, const std::string& description,
                            const std::string& units, const std::string& profile) {
  std::lock_guard<std::mutex> g(lock_);
  Obj* perf = group_;
  if (perf == nullptr) return nullptr;
  const auto it = profiles_.find(profile);
  const json& chosen = it != profiles_.end() ? it->second : defaultProfile_;
  // Incremented before use, so the first counter gets serial 1.
  ++serial_;
  auto counter = std::make_unique<Perf>(perf, name, group, serial_, niceName, description, units,
                                        chosen);
  // Perf does not append itself, so the group takes ownership here.
  return static_cast<Perf*>(perf->appendChild(std::move(counter)));
}

Perf* PerfRegistry::getPerf(const std::string& name) const {
  std::lock_guard<std::mutex> g(lock_);
  Obj* perf = group_;
  return perf != nullptr ? perf->findByPath<Perf>(name) : nullptr;
}

void PerfRegistry::forEachPerf(const std::function<void(const Perf&)>& visit) const {
  std::lock_guard<std::mutex> g(lock_);
  Obj* perf = group_;
  if (perf == nullptr) return;
  // The exact type test skips any child that is not exactly a Perf.
  for (const auto& child : perf->children())
    if (child->isType<Perf>()) visit(static_cast<const Perf&>(*child));
}

}  // namespace corvane
