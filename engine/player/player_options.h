#pragma once

// The player's command line: -log, -fresh, -w <ms>, -f <project>,
// -playcomp <name>, -playcue <name>, -ui. Option words compare without case;
// tokens that are no option word are skipped; an option that takes a value
// consumes the next token, and as the last token it ends the parsing.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "foundation/nkx/cmd_line.h"

namespace corvane::player {

struct PlayerOptions {
  bool startFresh = false;
  bool ui = false;
  std::wstring projectPath;
  std::wstring playComp;
  std::wstring playCue;
};

using nkx::cmdline::ArgCursor;
using nkx::cmdline::matchOption;
using nkx::cmdline::waitMillis;

// Reads the options left to right; every "-w" calls wait at once.
PlayerOptions parseOptions(const std::vector<std::wstring>& args,
                           const std::function<void(int ms)>& wait);

}  // namespace corvane::player
