#pragma once

// Text from outside (a request, a file's metadata, a library's message)
// as it may go into the log: every control character (0x00-0x1F, 0x7F) is
// written as "\xNN", so no such text can end a line or forge the next one.

#include <string>
#include <string_view>

namespace nkx::log {

std::string escaped(std::string_view text);

}  // namespace nkx::log
