/*
 * Matches option words regardless of ASCII case and reads "-w" wait values on the argument list
 * that wideArgs builds. matchOption moves the cursor only on a match, so callers can try several
 * words at one position.
 */
#include "foundation/nkx/cmd_line.h"

#include <climits>

#include "foundation/nkx/str.h"

namespace nkx::cmdline {

namespace {

wchar_t lowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool equalsNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  // Both texts must end together: "-W" matches "-w", but "-wait" does not.
  return i == a.size() && b[i] == 0;
}

}  // namespace

bool matchOption(ArgCursor& cursor, const wchar_t* option) {
  if (cursor.atEnd() || !equalsNoCase(cursor.args[cursor.pos], option)) return false;
  ++cursor.pos;
  return true;
}

int waitMillis(const std::wstring& value) {
  const std::string text = nkx::str::narrow(value);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // A leading '-' makes the whole value 0: "-5" waits 0 ms.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long ms = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    ms = ms * 10 + (text[i] - '0');
    // Clamping inside the loop keeps ms from overflowing: "99999999999" gives INT_MAX.
    if (ms > INT_MAX) ms = INT_MAX;  // a huge wait is still a bounded number
  }
  return negative ? 0 : static_cast<int>(ms);
}

std::vector<std::wstring> wideArgs(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(nkx::str::fromUtf8(argv[i]));
  return args;
}

}  // namespace nkx::cmdline
