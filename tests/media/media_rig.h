#pragma once

// Small project trees for the clock, fade and cue-action tests: media of
// the base class (no source, a worker that finds nothing to decode) whose
// playing flag a test can set, and a cue list whose items are ticked by
// hand on a simulated clock.

#include <string>
#include <vector>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue_list.h"

namespace corvane::test {

class TestMedia : public Media {
 public:
  using Media::Media;
  ~TestMedia() override { stopWorker(); }
  void setPlaying(bool on) { playing_.store(on); }
};

// A loaded media with "duration" d under owner; settings go through load.
inline TestMedia* addMedia(Obj& owner, const std::string& name, double duration,
                           const json& settings = json::object()) {
  auto* m = owner.addChild<TestMedia>(name);
  m->load(L"test:" + std::wstring(name.begin(), name.end()), settings);
  nkx::jpath::set(m->values(), "duration", duration);
  nkx::jpath::set(m->values(), "source.duration", duration);
  return m;
}

// A playing, shown cue list of n cues of 10 s, each with the settings.
struct CueRig {
  explicit CueRig(int n, const json& settings = json::object()) {
    list = root.addChild<project::CueList>("cuelist");
    list->state = project::Composition::kPlaying;
    nkx::jpath::set(list->values(), "show", true);
    for (int i = 0; i < n; ++i) cues.push_back(addMedia(*list, "media" + std::to_string(i + 1), 10.0, settings));
  }
  // One GL tick at cue-list time t: every cue's clock step, in order.
  void tick(double t) {
    list->time = t;
    for (TestMedia* m : cues) m->clockStep(t);
  }
  std::vector<int> states() const {
    std::vector<int> out;
    for (const TestMedia* m : cues) out.push_back(m->cueState());
    return out;
  }

  Group root{nullptr, "root"};
  project::CueList* list = nullptr;
  std::vector<TestMedia*> cues;
};

}  // namespace corvane::test
