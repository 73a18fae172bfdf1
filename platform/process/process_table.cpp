#include "platform/process/process_table.h"

#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace corvane::platform::process {

namespace {

// Small /proc files are read in one go; nothing there we need is longer.
constexpr std::size_t kProcFileMax = 64 * 1024;

bool readSmallFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  while (out.size() < kProcFileMax) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string_view basenameOf(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The state letter follows the last ')' of /proc/<pid>/stat (the command
// name in parentheses may itself hold ')').
char readState(const std::string& dir) {
  std::string stat;
  if (!readSmallFile(dir + "/stat", stat)) return '?';
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

std::string readExeName(const std::string& dir) {
  char target[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string_view link(target, static_cast<std::size_t>(n));
  // A binary replaced or removed while it runs reads "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() > kDeleted.size() && link.ends_with(kDeleted)) {
    link.remove_suffix(kDeleted.size());
  }
  return std::string(basenameOf(link));
}

std::string readArgv0(const std::string& dir) {
  std::string cmdline;
  if (!readSmallFile(dir + "/cmdline", cmdline)) return {};
  std::string_view first(cmdline.c_str());  // up to the first NUL
  return std::string(basenameOf(first));
}

bool isDead(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

std::string normalizeExeName(std::string_view name) {
  // Names asked for may come with a Windows folder in front.
  const auto sep = name.find_last_of("/\\");
  std::string out(sep == std::string_view::npos ? name : name.substr(sep + 1));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.size() > 4 && out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> list;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || ptr != name.data() + name.size() || pid <= 0) continue;
    const std::string dir = "/proc/" + name;
    ProcessEntry entry;
    entry.pid = pid;
    entry.state = readState(dir);
    if (entry.state == '?') continue;  // gone while we looked
    entry.exeName = readExeName(dir);
    entry.argv0 = readArgv0(dir);
    list.push_back(std::move(entry));
  }
  return list;
}

bool otherProcessRuns(std::string_view exeName) {
  const std::string wanted = normalizeExeName(exeName);
  if (wanted.empty()) return false;
  const pid_t self = ::getpid();
  for (const ProcessEntry& p : listProcesses()) {
    if (p.pid == self || isDead(p.state)) continue;
    if ((!p.exeName.empty() && normalizeExeName(p.exeName) == wanted) ||
        (!p.argv0.empty() && normalizeExeName(p.argv0) == wanted)) {
      return true;
    }
  }
  return false;
}

}  // namespace corvane::platform::process
