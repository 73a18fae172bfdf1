#pragma once

#include <atomic>
#include <string>

#include "foundation/obj.h"

namespace corvane {

class Target;

// Base of the target handlers under the Engine group "target-manager": each
// turns the target paths it takes into targets, which become its children.
class TargetManager : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::TargetManager", "class corvane::TargetManager")

  TargetManager(Obj* parent, std::string name);

  // One-time start-up. Default: true.
  virtual bool start();
  // Each frame on the GL thread. Default: true.
  virtual bool update(double time);
  // Makes, opens and returns a target for the path; null when the handler
  // does not take the path or the open fails (then nothing is left behind).
  // Default: null.
  virtual Target* createTarget(const std::wstring& path);

  // Out of play since its per-frame update threw (logged): the Engine no
  // longer updates it or asks it for targets.
  bool failed() const { return failed_.load(); }
  void setFailed() { failed_.store(true); }

 private:
  std::atomic<bool> failed_{false};
};

}  // namespace corvane
