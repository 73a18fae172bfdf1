/*
 * Turns display-region and custom-target paths into zsys targets and holds the custom target set
 * list those read from. start makes the list and loads it from the Engine's work folder, so it has
 * to run before createTarget can find custom targets. createTarget checks the path, makes the
 * target as a child and removes it again when opening fails.
 */
#include "render/targets/zsys/manager.h"

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "render/targets/zsys/target.h"

namespace corvane::th::zsys {

Manager::Manager(Obj* parent, std::string name) : TargetManager(parent, std::move(name)) {}

bool Manager::start() {
  auto* list = addChild<CTargetSetList>("custom-target-set-list");
  // Compared by type text: the handler does not need the Engine's code,
  // only its work folder.
  for (Obj* p = parent(); p != nullptr; p = p->parent()) {
    if (std::string_view(p->typeName()) == Engine::kTypeName) {
      // Without an Engine above, the list stays unloaded with an empty folder.
      const auto folder = static_cast<Engine*>(p)->workFolder / "target";
      list->load(nkx::fs::toWide(folder));
      break;
    }
  }
  return true;
}

CTargetSetList* Manager::setList() const {
  for (CTargetSetList* list : getChildrenExact<CTargetSetList>()) {
    if (list->hasName("custom-target-set-list")) return list;
  }
  return nullptr;
}

bool Manager::takesPath(const std::string& path) {
  std::vector<std::string> parts;
  nkx::str::split(path, parts, '/');
  if (parts.empty()) return false;
  if (parts[0] == "$[custom_target]") return true;
  // "$[zsys]" alone, or followed by anything but "[display]", is not taken.
  return parts[0] == "$[zsys]" && parts.size() > 1 && parts[1] == "[display]";
}

corvane::Target* Manager::createTarget(const std::wstring& path) {
  const std::string narrow = nkx::str::toUtf8(path);
  if (!takesPath(narrow)) return nullptr;
  auto* target = addChild<zsys::Target>(narrow);
  if (target->openFromFile(path)) return target;
  // openFromFile fails only for paths it cannot classify, so an unknown custom target name still
  // yields a target.
  takeChild(target);  // destroyed here: a bad path leaves no child behind
  return nullptr;
}

}  // namespace corvane::th::zsys
