#include "foundation/nkx/win/version_string.h"

#include <string_view>

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION must come from the build"
#endif

namespace nkx::win {

namespace {

struct Entry {
  std::string_view key;
  std::string_view value;
};

constexpr Entry kVersionTable[] = {
    {"ProductVersion", CORVANE_VERSION},
    {"FileVersion", CORVANE_VERSION},
    {"ProductName", "Corvane2"},
};

// The texts are short; longer values are cut as the original buffer did.
constexpr std::size_t kMaxValue = 255;

}  // namespace

std::string getVersionString(const std::string& key) {
  for (const Entry& e : kVersionTable) {
    if (e.key == key) {
      if (e.value.empty()) break;
      return std::string(e.value.substr(0, kMaxValue));
    }
  }
  return "<<error-2>>";
}

}  // namespace nkx::win
