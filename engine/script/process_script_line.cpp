// Cue script lines: message lines are handed to the sender's workers,
// command lines go to the owner or to a composition of the project.

#include <climits>
#include <cstddef>
#include <string_view>

#include "engine/engine.h"
#include "engine/script/script_line.h"
#include "engine/script/script_sender.h"

namespace corvane {

Engine::e_trailing_number Engine::splitTrailingNumber(const std::string& text) {
  if (text.empty()) return {"", 0};
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return {text, -1};
  if (start == 0) return {text, -2};
  long long value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    value = value * 10 + (text[i] - '0');
    // Digits beyond the int range name nothing: no trailing number.
    if (value > INT_MAX) return {text, -1};
  }
  return {text.substr(0, start), static_cast<int>(value)};
}

bool Engine::processScriptLine(Obj* owner, const std::string& line) {
  ScopeLog scope(this, "processScriptLine({})", line);
  const script::LineKind kind = script::lineKind(line);
  switch (kind) {
    case script::LineKind::kMessage:
      return true;
    case script::LineKind::kOsc:
    case script::LineKind::kTcp:
    case script::LineKind::kUdp: {
      // Expanded here: the owner may be gone by the time a worker sends.
      bool tooLarge = false;
      auto job = script::prepareJob(owner, kind, line, &tooLarge);
      if (tooLarge) error("processScriptLine() : OSC message too large, line dropped");
      if (job && !script::ScriptSender::instance().queue(std::move(*job)))
        error("processScriptLine() : send queue full, line dropped");
      return true;
    }
    case script::LineKind::kCommand:
      break;
  }
  const script::e_route route = script::routeCommand(line);
  Obj* receiver = owner;
  std::string command = line;
  if (!route.composition.empty()) {
    Obj* project = findByPath("project");
    if (project != nullptr && std::string_view(project->typeName()) == "class corvane::Project") {
      if (Obj* comp = project->findByPath(route.composition)) {
        receiver = comp;
        command = route.command;
      }
    }
  }
  if (receiver != nullptr) receiver->executeScript(command);
  return true;
}

}  // namespace corvane
