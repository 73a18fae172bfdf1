/*
 * Implements a counter that keeps a fixed window of samples, its display settings as values, and a
 * graph JSON built from both. Every read or write of samples_ and values_ holds the counter's own
 * mutex, so sampling threads and graph builders each see a whole state. toGraphJson copies both
 * under the lock and builds the JSON after releasing it.
 */
#include "foundation/perf.h"

#include <algorithm>

#include "foundation/nkx/jpath.h"

namespace corvane {

Perf::Perf(Obj* parent, std::string name, std::string group, std::uint64_t serial,
           const std::string& niceName, const std::string& description, const std::string& units,
           const json& profile)
    : Obj(parent, std::move(name)), group_(std::move(group)) {
  nkx::jpath::set(values_, "nice-name", niceName);
  nkx::jpath::set(values_, "description", description);
  nkx::jpath::set(values_, "units", units);
  values_["profile"] = profile;
  // The registry's serial replaces the object uid, so graphs carry 1, 2, and so on.
  uid_ = serial;
}

void Perf::addValue(double x) {
  std::lock_guard<std::mutex> g(lock_);
  // Shifting left by one drops samples_[0], the oldest, so each add moves 149 values.
  std::copy(samples_.begin() + 1, samples_.end(), samples_.begin());
  samples_.back() = x;
}

void Perf::reset() {
  std::lock_guard<std::mutex> g(lock_);
  samples_.fill(0.0);
}

std::array<double, Perf::kSamples> Perf::samples() const {
  std::lock_guard<std::mutex> g(lock_);
  return samples_;
}

json Perf::getValues() const {
  std::lock_guard<std::mutex> g(lock_);
  return values_;
}

bool Perf::setValues(const json& values) {
  std::lock_guard<std::mutex> g(lock_);
  return Obj::setValues(values);
}

namespace {
std::string textMember(const json& values, const char* key) {
  const auto it = values.find(key);
  return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

json Perf::toGraphJson(const Perf* perf) {
  if (perf == nullptr) return false;
  std::array<double, kSamples> s;
  json values;
  {
    std::lock_guard<std::mutex> g(perf->lock_);
    s = perf->samples_;
    values = perf->values_;
  }
  // A value tree that is not an object reads as empty, so every text below becomes "".
  if (!values.is_object()) values = json::object();
  const json& profile = nkx::jpath::find(values, "profile");
  const auto member = [&profile](const char* key) -> json {
    return profile.is_object() && profile.contains(key) ? profile[key] : json();
  };

  json graph = json::object();
  graph["uid"] = perf->uid();
  graph["header"] = textMember(values, "nice-name");
  graph["subheader"] = textMember(values, "description");
  graph["suffix"] = textMember(values, "units");
  graph["type"] = member("type");
  graph["colors"] = member("colors");
  graph["ranges"] = member("ranges");
  graph["highlight"] = "#000000";
  json means = json::array();
  // With kSamples 150 and kWindow 3, i runs from 0 to 146, giving 147 means. The last one averages
  // s[146..148], so s[149] is left out.
  for (std::size_t i = 0; i + kWindow < kSamples; ++i)
    means.push_back(static_cast<float>((s[i] + s[i + 1] + s[i + 2]) / 3.0));
  graph["values"] = std::move(means);
  return graph;
}

}  // namespace corvane
