/*
 * Finds the user's standard folders. userDir takes the home folder from $HOME or, failing that,
 * from the password database. It reads user-dirs.dirs from $XDG_CONFIG_HOME when that is an
 * absolute path, else from home/.config, and hands both to resolveUserDir. resolveUserDir scans
 * the text line by line for the folder's key, parses each value with parseValue, and falls back to
 * home plus a fixed folder name. Parsing works on string_views over the given text, so only the
 * returned path outlives the call.
 */
#include "platform/folders/user_dirs.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace corvane::platform::folders {

namespace {

// user-dirs.dirs is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kUserDirsMax = 64 * 1024;

struct Names {
  std::string_view key;       // variable in user-dirs.dirs
  std::string_view fallback;  // folder below home
};

// Maps each enumerator to its variable and default folder; the return after the switch treats a
// value outside the enumeration as Documents.
Names namesOf(UserDir which) {
  switch (which) {
    case UserDir::Documents: return {"XDG_DOCUMENTS_DIR", "Documents"};
    case UserDir::Videos: return {"XDG_VIDEOS_DIR", "Videos"};
    case UserDir::Pictures: return {"XDG_PICTURES_DIR", "Pictures"};
    case UserDir::Music: return {"XDG_MUSIC_DIR", "Music"};
  }
  return {"XDG_DOCUMENTS_DIR", "Documents"};
}

// Strips spaces and tabs at both ends, and a trailing carriage return too, so files with CRLF line
// ends still match.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of one line KEY="$HOME/sub" or KEY="/abs" (the only forms
// xdg-user-dirs writes); empty when the line is not usable.
std::filesystem::path parseValue(std::string_view value, const std::filesystem::path& home) {
  value = trim(value);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
  value = value.substr(1, value.size() - 2);
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unescaped += value[i];
  }
  std::string_view v = unescaped;
  constexpr std::string_view kHome = "$HOME";
  // Example: "$HOME/Videos" with home /home/u loses $HOME and the slash, leaving Videos, and gives
  // /home/u/Videos.
  if (v.starts_with(kHome)) {
    v.remove_prefix(kHome.size());
    while (!v.empty() && v.front() == '/') v.remove_prefix(1);
    // "$HOME" alone marks the folder as switched off: use the default.
    if (v.empty() || home.empty()) return {};
    return home / std::filesystem::path(std::string(v));
  }
  // Absolute values are taken as written; anything else, such as a relative path or another
  // variable, is rejected.
  if (v.starts_with('/')) return std::filesystem::path(std::string(v));
  return {};
}

std::filesystem::path homeFolder() {
  // An empty $HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::string buf(16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // Falls back to the password entry of the real user id; a failed lookup or a missing entry gives
  // an empty path.
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

std::string readUserDirs(const std::filesystem::path& home) {
  std::filesystem::path file;
  if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && *cfg == '/') {
    file = std::filesystem::path(cfg) / "user-dirs.dirs";
  } else {
    file = home / ".config" / "user-dirs.dirs";
  }
  std::string text;
  // A missing or unreadable file gives empty text, which resolveUserDir treats as no file.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // 0 is end of file; a read error also ends the loop and keeps what was read so far.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Past kUserDirsMax the whole text is dropped, so an oversized file acts like an absent one
    // and is never parsed in part.
    if (text.size() > kUserDirsMax) {
      text.clear();
      break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

std::filesystem::path resolveUserDir(UserDir which, const std::filesystem::path& home,
                                     std::string_view userDirsText) {
  const Names names = namesOf(which);
  std::filesystem::path found;
  std::string_view rest = userDirsText;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = trim(rest.substr(0, eol));
    // The last line needs no newline: npos makes it the whole rest and empties rest, which ends
    // the loop.
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    // The key must match exactly after trimming, so a line for a longer key that merely starts
    // alike is skipped.
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != names.key) continue;
    // The last usable line wins, as when the file is sourced by a shell.
    if (auto p = parseValue(line.substr(eq + 1), home); !p.empty()) found = std::move(p);
  }
  // With no usable line the default is home/fallback, e.g. /home/u/Pictures; with no home folder
  // the result is empty.
  if (!found.empty()) return found;
  if (home.empty()) return {};
  return home / names.fallback;
}

std::filesystem::path userDir(UserDir which) {
  const std::filesystem::path home = homeFolder();
  // Without a home folder nothing is read, so the result is empty.
  return resolveUserDir(which, home, home.empty() ? std::string() : readUserDirs(home));
}

}  // namespace corvane::platform::folders
