/*
 * Gives the handler base its defaults: start and update succeed, and createTarget takes no path
 * and returns null.
 */
#include "render/targets/target_manager.h"

namespace corvane {

TargetManager::TargetManager(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

bool TargetManager::start() { return true; }
bool TargetManager::update(double) { return true; }
Target* TargetManager::createTarget(const std::wstring&) { return nullptr; }

}  // namespace corvane
