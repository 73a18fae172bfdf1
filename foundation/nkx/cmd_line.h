#pragma once

// Command-line words shared by the player and the service: option words
// compare without case, "-w" values are read the way atoi reads them.

#include <cstddef>
#include <string>
#include <vector>

namespace nkx::cmdline {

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

// argv[1..argc) as wide texts.
std::vector<std::wstring> wideArgs(int argc, char** argv);

}  // namespace nkx::cmdline
