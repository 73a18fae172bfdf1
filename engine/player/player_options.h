#pragma once

// The player's command line: -log, -fresh, -w <ms>, -f <project>,
// -playcomp <name>, -playcue <name>, -ui. Option words compare without case;
// tokens that are no option word are skipped; an option that takes a value
// consumes the next token, and as the last token it ends the parsing.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corvane::player {

struct PlayerOptions {
  bool startFresh = false;
  bool ui = false;
  std::wstring projectPath;
  std::wstring playComp;
  std::wstring playCue;
};

// Cursor over the arguments after the program name.
struct ArgCursor {
  const std::vector<std::wstring>& args;
  std::size_t pos = 0;
  bool atEnd() const { return pos >= args.size(); }
};

// True and the cursor moved past the argument when it equals the option
// word without regard to case; otherwise the cursor stays.
bool matchOption(ArgCursor& cursor, const wchar_t* option);

// Milliseconds of a "-w" value, read the way atoi reads it (leading blanks,
// a sign, digits); a negative value or one without digits waits 0 ms.
int waitMillis(const std::wstring& value);

// Reads the options left to right; every "-w" calls wait at once.
PlayerOptions parseOptions(const std::vector<std::wstring>& args,
                           const std::function<void(int ms)>& wait);

}  // namespace corvane::player
