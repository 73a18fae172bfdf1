/*
 * Parses a URL query into ordered, URL-decoded name/value pairs kept in items_. Lookups scan those
 * pairs in order, so the first of duplicate names wins.
 */
#include "network/http/args.h"

#include "foundation/nkx/str.h"

namespace corvane::eth::http {

void Args::parse(std::string_view query) {
  items_.clear();
  std::size_t start = 0;
  // The <= also visits the piece after a trailing '&'. Empty pieces are dropped. Example: "a=1&&b"
  // gives ("a","1") and ("b","").
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      // Only the first '=' splits, so "k=x=y" gives the value "x=y".
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        items_.emplace_back(nkx::str::urlDecode(std::string(piece)), std::string());
      } else {
        items_.emplace_back(nkx::str::urlDecode(std::string(piece.substr(0, eq))),
                            nkx::str::urlDecode(std::string(piece.substr(eq + 1))));
      }
    }
    start = amp + 1;
  }
}

// A missing name and an empty value both give ""; has() tells them apart.
std::string Args::get(std::string_view name) const {
  for (const auto& [n, v] : items_) {
    if (n == name) return v;
  }
  return {};
}

bool Args::has(std::string_view name) const {
  for (const auto& item : items_) {
    if (item.first == name) return true;
  }
  return false;
}

}  // namespace corvane::eth::http
