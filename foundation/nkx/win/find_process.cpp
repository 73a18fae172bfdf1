/*
 * Looks for another process running a named executable by passing a UTF-8 form of the name to the
 * platform's process-table search.
 */
#include "foundation/nkx/win/find_process.h"

#include "foundation/nkx/utf.h"

namespace nkx::win {

bool findProcess(const std::wstring& exe) { return findProcess(exe, nullptr); }

bool findProcess(const std::wstring& exe, e_process* found) {
  // Each wchar_t is taken as one code point; invalid values become U+FFFD in the encoder.
  const std::u32string text(exe.begin(), exe.end());
  return corvane::platform::process::findOtherProcess(nkx::utf::utf32ToUtf8(text), found);
}

}  // namespace nkx::win
