/*
 * Checks that a text is an http or https address with a host and no blanks or control bytes, then
 * hands it to the opener as a detached child in its own session without waiting for it.
 */
#include "platform/ui/url_opener.h"

#include <cstring>

#include "platform/process/spawn.h"

namespace corvane::platform::ui {

namespace {

constexpr std::size_t kMaxUrl = 4096;

// Only s is folded to lower case, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool isOpenableUrl(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrl) return false;
  std::size_t rest = 0;
  if (startsWithNoCase(url, "http://")) {
    rest = 7;
  } else if (startsWithNoCase(url, "https://")) {
    rest = 8;
  } else {
    return false;
  }
  if (rest >= url.size() || url[rest] == '/') return false;  // no host
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool openUrl(std::string_view url, std::string& error, const std::string& opener) {
  if (!isOpenableUrl(url)) {
    error = "not an http(s) address";
    return false;
  }
  process::SpawnOptions options;
  options.detached = true;
  options.newSession = true;
  auto r = process::spawn({opener, std::string(url)}, options);
  if (!r.ok()) {
    error = "cannot start " + opener + ": " + std::strerror(r.error);
    return false;
  }
  return true;
}

}  // namespace corvane::platform::ui
