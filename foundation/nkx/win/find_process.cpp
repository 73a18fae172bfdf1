#include "foundation/nkx/win/find_process.h"

#include "foundation/nkx/utf.h"
#include "platform/process/process_table.h"

namespace nkx::win {

bool findProcess(const std::wstring& exe) {
  const std::u32string text(exe.begin(), exe.end());
  return corvane::platform::process::otherProcessRuns(nkx::utf::utf32ToUtf8(text));
}

}  // namespace nkx::win
