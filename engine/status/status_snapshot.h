#pragma once

// One state of the show as the status readers report it, built under the
// render lock by Engine::publishStatus (the GL thread after its update
// step) and read through Engine::statusSnapshot. Every value of a snapshot
// comes from one state of the tree, so a reader never sees one frame's
// time beside the next frame's play state.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/composition.h"

namespace corvane {

// What the control protocols report of one composition.
struct e_comp_status {
  std::string name;
  // The first direct child of the project with this name: a lookup by
  // that name finds this composition (an earlier child of another kind
  // with the same name hides it).
  bool reachable = false;
  std::string line;                        // the TCP get:status reply
  bool bundleFits = false;                 // its OSC status bundle fits the buffer
  std::string oscBase;                     // "<osc-prefix>/<name>/"
  project::Composition::e_osc_status osc;  // the bundle's values
  std::vector<project::Composition::e_status_target> targets;  // "osc-send"
};

struct e_status {
  nlohmann::json info;               // the Engine's status object (getInfo)
  bool hasProject = false;
  std::vector<e_comp_status> comps;  // the project's compositions, in child order

  // The composition a control path names, found as a lookup in the tree
  // would find it. `known` is false when the snapshot cannot answer for
  // that path (a dotted path reaches below the project's children); the
  // caller then looks in the tree.
  const e_comp_status* findComposition(const std::string& path, bool& known) const;
};

}  // namespace corvane
