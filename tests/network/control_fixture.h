#pragma once

// A test Engine for the control protocols: its "comm" group with the host
// instance, a project without screens, and a stand-in media of the media
// family whose cue state and values a test sets (a cue list's start
// request and stop set it too).

#include <memory>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/group.h"
#include "network/eth/instance.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "support/engine_sandbox.h"

namespace corvane::test {

class ControlMedia : public Obj {
 public:
  CORVANE_OBJ_TYPE("class test::ControlMedia", "class corvane::Media")
  ControlMedia(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
  int cueState = 0;
};

struct ControlEngine {
  ControlEngine() : engine("engine", box.work, box.documents) {
    comm = engine.addChild<Group>("comm");
    comm->addChild<eth::Instance>("eth-instance")->init();
    project = engine.addChild<Project>("project", false);
    project::e_media_ops ops = project::mediaOps();
    ops.cueState = [](const Obj& m) {
      const auto* media = dynamic_cast<const ControlMedia*>(&m);
      return media != nullptr ? media->cueState : 0;
    };
    // A cue list's start request makes the item its playing cue; a stop
    // makes it idle.
    ops.requestStart = [](Obj& m, bool cueMode, double) {
      if (auto* media = dynamic_cast<ControlMedia*>(&m); media != nullptr && cueMode)
        media->cueState = 1;
    };
    ops.stopPlayback = [](Obj& m, bool) {
      if (auto* media = dynamic_cast<ControlMedia*>(&m)) media->cueState = 0;
    };
    project::setMediaOps(ops);
  }
  // The listeners and timers go first: their threads end before the
  // project they read is destroyed.
  ~ControlEngine() {
    std::unique_ptr<Obj> group;
    {
      std::lock_guard<nkx::FifoMutex> tree(engine.renderLock);
      group = engine.takeChild(comm);
    }
    group.reset();
  }
  ControlEngine(const ControlEngine&) = delete;
  ControlEngine& operator=(const ControlEngine&) = delete;

  bool setComm(const json& values) { return getConfig(&engine)->getComm()->setValues(values); }

  EngineSandbox box;
  Engine engine;
  Obj* comm = nullptr;
  Project* project = nullptr;
};

}  // namespace corvane::test
