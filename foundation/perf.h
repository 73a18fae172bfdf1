#pragma once

// corvane::Perf: one performance counter (the GL thread's frame rate, the
// free memory, a frame-time counter per media). It keeps its last kSamples
// samples, oldest first, and its display settings as values: "nice-name",
// "description", "units" and "profile" ({"type", "colors", "ranges"}).
// Counters are children of the Engine's group "perf" and are made through
// the performance registry (perf_registry.h).
//
// Samples are added on the GL thread and the main thread while the perf
// WebSocket threads build graphs, so the samples and values sit behind one
// small lock per counter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/obj.h"

namespace corvane {

class Perf : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Perf", "class corvane::Perf")
  CORVANE_OBJ_CLASS_TAG("perf")

  static constexpr std::size_t kSamples = 150;
  // Each graph value is the mean of this many neighbouring samples.
  static constexpr std::size_t kWindow = 3;

  // Does not append itself to the parent. The uid is the registry's serial.
  Perf(Obj* parent, std::string name, std::string group, std::uint64_t serial,
       const std::string& niceName, const std::string& description, const std::string& units,
       const json& profile);

  const std::string& group() const { return group_; }

  // Drops the oldest sample and appends x as the newest. No allocation.
  void addValue(double x);
  // All samples back to 0.
  void reset();
  std::array<double, kSamples> samples() const;

  json getValues() const override;
  bool setValues(const json& values) override;

  // {"uid", "header", "subheader", "suffix", "type", "colors", "ranges",
  //  "highlight": "#000000", "values": kSamples - kWindow means of samples
  //  i..i+2}; false for no counter. The newest sample enters the graph only
  // once it has moved back one place.
  static json toGraphJson(const Perf* perf);

 private:
  const std::string group_;
  mutable std::mutex lock_;  // guards samples_ and values_
  std::array<double, kSamples> samples_{};
};

}  // namespace corvane
