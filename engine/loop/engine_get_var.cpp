// Global variables: "name = value" lines of the Engine's own "_sl_var",
// then of the system configuration's.

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/jpath.h"

namespace corvane {

namespace {

// Walks text one '\n'-separated line at a time and stops at the first line parseVarLine accepts
// for name; empty lines are skipped, and a last line without '\n' is still checked.
bool scanLines(const std::string& text, const std::string& name, std::string& out) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && parseVarLine(line, name, out)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

// The Engine's own lines win: the system configuration is consulted only when none of them match,
// and without a configuration or system section the answer is false.
bool Engine::getVar(std::string& out, const std::string& name, bool /*recurse*/) const {
  if (scanLines(nkx::jpath::getString(values(), "_sl_var", ""), name, out)) return true;
  if (Config* config = getConfig(this))
    if (config::System* system = config->getSystem())
      return scanLines(system->getString("_sl_var", ""), name, out);
  return false;
}

}  // namespace corvane
