#pragma once

// corvane::PerfRegistry: the Engine's performance registry. It makes the
// Engine's group "perf", holds the named display profiles and creates and
// finds the counters in that group. The Engine owns one and forwards
// startPerf/addPerf/getPerf to it:
//
//   perf_.startPerf(this);                        // early in create()
//   Perf* gl = perf_.addPerf("main::gl", "global", "Main", "", "fps", "fps");
//   if (Perf* mem = perf_.getPerf("main::memory")) mem->addValue(gib);
//
// Profiles: "fps", "fdiff", "sys::ram" (scaled to the machine's memory) and
// a default for any other name. Counter uids are the registry's own serial
// numbers (1, 2, ...), not object uids. addPerf/getPerf before startPerf
// give null.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "foundation/obj.h"

namespace corvane {

class Perf;

class PerfRegistry {
 public:
  // Adds the group "perf" to owner (the Engine) and sets the profiles; the
  // "sys::ram" ranges follow the total memory (bytes) given, or the
  // machine's when none is given. True.
  bool startPerf(Obj* owner);
  bool startPerf(Obj* owner, std::uint64_t totalMemoryBytes);

  // A new counter appended to "perf"; an unknown profile name takes the
  // default profile. Names need not be unique.
  Perf* addPerf(const std::string& name, const std::string& group, const std::string& niceName,
                const std::string& description, const std::string& units,
                const std::string& profile);
  // The first counter of that name; null when there is none.
  Perf* getPerf(const std::string& name) const;
  // Calls visit for every counter of "perf" in child order while holding
  // the lock, so no counter is added during the walk (the perf channel).
  void forEachPerf(const std::function<void(const Perf&)>& visit) const;

  // The profile of that name, or the default profile.
  json profile(const std::string& name) const;

  // "sys::ram" for a machine of `gib` GiB (rounded up).
  static json ramProfile(std::uint64_t gib);
  // Total physical memory of this machine in bytes (0 when unknown).
  static std::uint64_t totalMemoryBytes();

 private:
  mutable std::mutex lock_;  // guards everything below and the "perf" group's children
  Obj* owner_ = nullptr;
  // The owner's "perf" group, kept from startPerf: other threads look up
  // counters while the owner's own children change.
  Obj* group_ = nullptr;
  std::uint64_t serial_ = 0;
  std::map<std::string, json> profiles_;
  json defaultProfile_;
};

}  // namespace corvane
