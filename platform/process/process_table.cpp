#include "platform/process/process_table.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/syscall.h>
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

// The real user id of the "Uid:" line; -1 when it cannot be read.
long long readRealUid(const std::string& dir) {
  std::string status;
  if (!readSmallFile(dir + "/status", status)) return -1;
  const auto at = status.find("\nUid:");
  if (at == std::string::npos) return -1;
  std::size_t i = at + 5;
  while (i < status.size() && (status[i] == '\t' || status[i] == ' ')) ++i;
  long long uid = -1;
  const auto [ptr, err] = std::from_chars(status.data() + i, status.data() + status.size(), uid);
  return err == std::errc() && ptr != status.data() + i ? uid : -1;
}

bool sameName(const std::string& name, const std::string& wanted) {
  return !name.empty() && normalizeExeName(name) == wanted;
}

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

namespace {

// Walks /proc for the first live process other than this one under each
// wanted name (normalised), reading only what a decision needs: the
// executable link, argv[0] only when the link does not match, the state
// only of a match. A status that asks every 50 ms stays cheap on a machine
// with many processes. found[i] gets the entry of wanted[i]'s match.
void findOthers(const std::vector<std::string>& wanted, std::vector<std::optional<ProcessEntry>>& found) {
  found.assign(wanted.size(), std::nullopt);
  const pid_t self = ::getpid();
  std::size_t open = wanted.size();
  for (const auto& w : wanted) open -= w.empty() ? 1 : 0;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  for (; open > 0 && !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || ptr != name.data() + name.size() || pid <= 0 || pid == self) continue;
    const std::string dir = "/proc/" + name;
    ProcessEntry entry;
    entry.pid = pid;
    entry.exeName = readExeName(dir);
    auto match = [&](const std::string& n) -> std::size_t {
      if (n.empty()) return wanted.size();
      const std::string normal = normalizeExeName(n);
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!found[i] && !wanted[i].empty() && wanted[i] == normal) return i;
      return wanted.size();
    };
    std::size_t i = match(entry.exeName);
    if (i == wanted.size()) {
      entry.argv0 = readArgv0(dir);
      i = match(entry.argv0);
    }
    if (i == wanted.size()) continue;
    entry.state = readState(dir);
    if (entry.state == '?' || isDead(entry.state)) continue;
    if (entry.argv0.empty()) entry.argv0 = readArgv0(dir);
    found[i] = std::move(entry);
    --open;
  }
}

}  // namespace

bool findOtherProcess(std::string_view exeName, ProcessEntry* found) {
  std::vector<std::optional<ProcessEntry>> result;
  findOthers({normalizeExeName(exeName)}, result);
  if (!result[0]) return false;
  if (found != nullptr) *found = std::move(*result[0]);
  return true;
}

bool otherProcessRuns(std::string_view exeName) { return findOtherProcess(exeName, nullptr); }

std::vector<bool> otherProcessesRun(const std::vector<std::string>& exeNames) {
  std::vector<std::string> wanted;
  for (const auto& n : exeNames) wanted.push_back(normalizeExeName(n));
  std::vector<std::optional<ProcessEntry>> result;
  findOthers(wanted, result);
  std::vector<bool> runs;
  for (const auto& r : result) runs.push_back(r.has_value());
  return runs;
}

std::vector<ProcessEntry> ownProcesses(std::string_view exeName) {
  std::vector<ProcessEntry> own;
  const std::string wanted = normalizeExeName(exeName);
  if (wanted.empty()) return own;
  const pid_t self = ::getpid();
  const long long uid = static_cast<long long>(::getuid());
  for (ProcessEntry& p : listProcesses()) {
    if (p.pid == self || isDead(p.state) || !sameName(p.exeName, wanted)) continue;
    if (readRealUid("/proc/" + std::to_string(p.pid)) == uid) own.push_back(std::move(p));
  }
  return own;
}

bool terminateProcess(const ProcessEntry& process, int* error) {
  auto fail = [error](int e) {
    if (error != nullptr) *error = e;
    return false;
  };
  if (process.pid <= 0 || process.exeName.empty()) return fail(EINVAL);
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  if (fd < 0) return fail(errno);
  // The pidfd holds this very process: if it still runs that program now,
  // the signal reaches it and no later process of the same number.
  const std::string dir = "/proc/" + std::to_string(process.pid);
  int rc = 0;
  if (normalizeExeName(readExeName(dir)) != normalizeExeName(process.exeName) || isDead(readState(dir))) {
    rc = ESRCH;
  } else if (::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) != 0) {
    rc = errno;
  }
  ::close(fd);
  return rc == 0 ? true : fail(rc);
}

}  // namespace corvane::platform::process
