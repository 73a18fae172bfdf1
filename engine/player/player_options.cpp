#include "engine/player/player_options.h"

#include <climits>
#include <cwctype>

#include "foundation/nkx/str.h"

namespace corvane::player {

namespace {

wchar_t lowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool equalsNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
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
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long ms = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    ms = ms * 10 + (text[i] - '0');
    if (ms > INT_MAX) ms = INT_MAX;  // a huge wait is still a bounded number
  }
  return negative ? 0 : static_cast<int>(ms);
}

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
