#pragma once

// corvane::project::Cue: a marker on a timeline with an action that runs
// when the play position crosses it ("custom" script, "pause", "stop",
// "jump-to-time", "jump-to-cue"; "calibration" is applied by the tick).

#include <string>
#include <vector>

#include "project/project_obj.h"

namespace corvane::project {

class Composition;

class Cue : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Cue", "class corvane::project::Cue")
  CORVANE_OBJ_CLASS_TAG("cue")

  Cue(Obj* parent, std::string name);

  json getLayout() override;
  // "_varname" renames the marker "cue{}" (and a "Cue<n>" name with it);
  // "name" is refused when another marker of the composition has it.
  bool onValueChange(const std::string& path, json& target, const json& value) override;

  // Runs the marker's action. False when it is in no composition.
  virtual bool fire(double time);

  // The composition the marker belongs to; null when none.
  Composition* composition() const;

 private:
  // A "jump-to-cue" chain fires each marker at most once.
  bool fireChain(std::vector<const Cue*>& visited);
};

}  // namespace corvane::project
