/*
 * Hands paths ending in ".zwf" to new Target children: the path is accepted by its extension
 * alone, and a target whose open fails is removed before null is returned.
 */
#include "render/targets/zwf/manager.h"

#include "foundation/nkx/str.h"
#include "render/targets/zwf/target.h"

namespace corvane::th::zwf {

Manager::Manager(Obj* parent, std::string name) : TargetManager(parent, std::move(name)) {}

bool Manager::takesPath(const std::string& path) {
  // Both separators count, so a '.' in a folder name is never taken for the extension.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && nkx::str::toLower(name.substr(dot)) == ".zwf";
}

corvane::Target* Manager::createTarget(const std::wstring& path) {
  const std::string narrow = nkx::str::toUtf8(path);
  // Null tells the caller this handler does not take the path.
  if (!takesPath(narrow)) return nullptr;
  auto* target = addChild<zwf::Target>(narrow);
  if (target->openFromFile(path)) return target;
  takeChild(target);  // destroyed here (closing it): a failed open leaves nothing behind
  return nullptr;
}

}  // namespace corvane::th::zwf
