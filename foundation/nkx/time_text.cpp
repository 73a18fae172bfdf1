/*
 * Formats a time_t as local time using localtime_r and fmt's chrono specifiers. The file-name form
 * is the same text with every ':' swapped for '_'.
 */
#include "foundation/nkx/time_text.h"

#include <algorithm>

#include <fmt/chrono.h>

namespace nkx::time {

std::string localTimeText(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  // Argument 0 is used twice, so the date and the time come from one std::tm.
  return fmt::format("{0:%F}T{0:%R%z}", tm);
}

std::string fileTimeText(std::time_t when) {
  std::string text = localTimeText(when);
  std::replace(text.begin(), text.end(), ':', '_');
  return text;
}

std::string fileTimeTextNow() { return fileTimeText(std::time(nullptr)); }

}  // namespace nkx::time
