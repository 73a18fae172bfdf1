/*
 * Walks the arguments once, left to right, filling PlayerOptions; -log is accepted and ignored,
 * and a later -f, -playcomp or -playcue overwrites an earlier one.
 */
#include "engine/player/player_options.h"

namespace corvane::player {

PlayerOptions parseOptions(const std::vector<std::wstring>& args,
                           const std::function<void(int ms)>& wait) {
  PlayerOptions out;
  ArgCursor c{args};
  // An option that needs a value and has none ends the parsing.
  auto value = [&c](std::wstring& into) {
    if (c.atEnd()) return false;
    into = c.args[c.pos++];
    return true;
  };
  // For example, a lone -f stops parsing with projectPath empty, while x followed by -ui skips x
  // and sets ui.
  while (!c.atEnd()) {
    if (matchOption(c, L"-log")) continue;
    if (matchOption(c, L"-fresh")) {
      out.startFresh = true;
      continue;
    }
    if (matchOption(c, L"-ui")) {
      out.ui = true;
      continue;
    }
    if (matchOption(c, L"-w")) {
      std::wstring ms;
      if (!value(ms)) break;
      if (wait) wait(waitMillis(ms));
      continue;
    }
    if (matchOption(c, L"-f")) {
      if (!value(out.projectPath)) break;
      continue;
    }
    if (matchOption(c, L"-playcomp")) {
      if (!value(out.playComp)) break;
      continue;
    }
    if (matchOption(c, L"-playcue")) {
      if (!value(out.playCue)) break;
      continue;
    }
    ++c.pos;
  }
  return out;
}

}  // namespace corvane::player
