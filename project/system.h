#pragma once

// corvane::project::System: the project's picture of the machine's displays
// ("displays", one entry per monitor with its rows and columns of splits)
// and of the outputs cut from them ("output-list", one entry per monitor or
// piece of a split monitor, with the varname of the screen that owns it).
// The project makes it as its child "system"; a loaded file merges its
// saved values into it.
//
// Rebuilding the output list (a "displays" write, "refresh-outputs") resets
// every owner to "".

#include <string>

#include "project/project_obj.h"
#include "project/rect.h"

namespace corvane::project {

class System : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::System", "class corvane::project::System")
  CORVANE_OBJ_CLASS_TAG("system")

  // Splits per display are clamped to this many rows and columns.
  static constexpr int kMaxSplits = 16;
  // A "displays" write with more entries than this is refused.
  static constexpr std::size_t kMaxDisplays = 64;

  // Builds both lists from the Engine's display list (no new enumeration)
  // and writes the values to "system.json" in the current folder; a failed
  // write is logged and changes nothing else.
  System(Obj* parent, std::string name);

  // Bounding box of the outputs owned by `owner` (exact varname), or by any
  // screen when anyOwner; {0,0,0,0} when none matches.
  e_rect getOutputRect(const std::string& owner, bool anyOwner) const;
  // Enumerates the monitors again into the Engine's display list and
  // rebuilds both lists. Always true.
  bool refreshAll();
  // Rebuilds "output-list" from a displays array (owners all ""). True.
  bool buildOutputList(const json& displays);

  json getLayout() override;
  // "displays" (first key): the whole new displays array; rebuilds the
  // output list and stores it. Any other path: false.
  bool onSetValue(const std::string& path, const json& value) override;
  // "refresh-outputs" runs refreshAll; every text answers true.
  bool onCommand(const std::string& text) override;

 private:
  void buildDisplays();
};

}  // namespace corvane::project
