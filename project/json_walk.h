#pragma once

// Walking a JSON value as a list: an array by element, an object by member
// value, any other single value as one element, null as none.

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::project {

template <typename F>
void forEachElement(const nlohmann::json& list, F&& visit) {
  if (list.is_null()) return;
  if (list.is_array() || list.is_object()) {
    for (const auto& e : list) visit(e);
    return;
  }
  visit(list);
}

// The C library's atoi on a JSON text: leading blanks, an optional sign,
// the leading digits; 0 without digits. Clamped to the int range.
// Compact JSON text for log lines; invalid UTF-8 becomes U+FFFD.
std::string compactText(const nlohmann::json& value);

int atoiText(const std::string& text);
// The C library's atof: the leading decimal number, 0 when there is none.
double atofText(const std::string& text);

}  // namespace corvane::project
