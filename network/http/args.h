#pragma once

// The query arguments of a request: (name, value) pairs in request order.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::eth::http {

class Args {
 public:
  using Pair = std::pair<std::string, std::string>;

  // Clears the list, then splits the query at '&' (empty pieces skipped) and
  // each piece at its first '='. Names and values are percent-decoded after
  // the split, so an encoded '&' or '=' stays part of its text.
  void parse(std::string_view query);

  // Value of the first pair named exactly name; "" when none.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;

  const std::vector<Pair>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

 private:
  std::vector<Pair> items_;
};

}  // namespace corvane::eth::http
