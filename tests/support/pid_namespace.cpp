#include "support/pid_namespace.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace corvane::test {

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kMarker = "CORVANE_TEST_OWN_PID_NAMESPACE";

// As root a plain PID namespace; otherwise one inside a user namespace that
// maps this user to root, where the machine allows that.
std::vector<std::string> namespaceArgs(bool asUser) {
  std::vector<std::string> args{kUnshare};
  if (asUser) args.insert(args.end(), {"--user", "--map-root-user"});
  args.insert(args.end(), {"--pid", "--fork", "--mount-proc", "--kill-child"});
  return args;
}

// Whether unshare works here with these options (containers may refuse
// namespaces).
bool unshareWorks(bool asUser) {
  std::vector<std::string> args = namespaceArgs(asUser);
  args.push_back("/bin/true");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kUnshare, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool inOwnPidNamespace() {
  // The first process of a namespace: made here, or by a launcher that
  // started the program the same way.
  return getpid() == 1;
}

bool enterOwnPidNamespace() {
  if (inOwnPidNamespace() || getenv(kMarker) != nullptr) return inOwnPidNamespace();
  const bool asUser = geteuid() != 0;
  if (access(kUnshare, X_OK) != 0 || !unshareWorks(asUser)) {
    fprintf(stderr, "no PID namespace here: the test runs beside the machine's processes\n");
    return false;
  }

  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  // The arguments as this process got them (static initialisers run before main).
  const std::string raw = readFileBytes("/proc/self/cmdline");
  std::vector<std::string> args = namespaceArgs(asUser);
  args.push_back(self.string());
  size_t begin = raw.find('\0');
  while (begin != std::string::npos && begin + 1 < raw.size()) {
    const size_t end = raw.find('\0', begin + 1);
    args.push_back(raw.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1));
    begin = end;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Marks the attempt: a program that is not the first process after it
  // (unshare refused at the last moment) does not try again.
  setenv(kMarker, "1", 1);
  execv(kUnshare, argv.data());
  unsetenv(kMarker);
  return false;
}

}  // namespace corvane::test
