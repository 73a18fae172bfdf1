/*
 * Checks, on Linux, how processes are found by executable name, through the Windows-style
 * findProcess and the platform process table. Each test copies a binary such as /usr/bin/sleep
 * into its own temp folder under a unique name, spawns it, and polls /proc until the child reaches
 * the state the check needs. Queries go through wide() because the lookup takes wide names. Each
 * spawned child is reaped with waitExit or killChild, and HangGuard limits how long a stuck wait
 * can run.
 */
#include "foundation/nkx/win/find_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/nkx/fs.h"
#include "platform/process/process_table.h"
#include "platform/process/spawn.h"
#include "support/hang_guard.h"

namespace {

namespace stdfs = std::filesystem;
namespace proc = corvane::platform::process;
using corvane::test::HangGuard;
using corvane::test::waitUntil;

std::wstring wide(const std::string& s) { return nkx::fs::toWide(stdfs::path(s)); }

// Reads the one-letter state after the parenthesised name in /proc/<pid>/stat. rfind takes the
// last ')' because the name can itself contain one, and the state sits two characters on, after a
// space: "7 (a) b) Z ..." gives 'Z'. An unreadable or cut-short file gives '?'.
char stateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class FindProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("corvane_find_process_" + std::to_string(::getpid()));
    stdfs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

  // A copy of `from` under a name of our own.
  stdfs::path copyAs(const stdfs::path& from, const std::string& name) {
    const stdfs::path to = dir_ / name;
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing);
    // owner_all replaces the copied mode with owner rwx, so the copy runs whatever bits the source
    // had.
    stdfs::permissions(to, stdfs::perms::owner_all);
    return to;
  }

  stdfs::path dir_;
};

TEST_F(FindProcessTest, FindsALongNamedHelperInAnyCaseAndNotItsZombie) {
  HangGuard guard("find helper");
  // Longer than the 15 bytes /proc/<pid>/comm keeps.
  const std::string name = "corvane-probe-helper-" + std::to_string(::getpid());
  const stdfs::path helper = copyAs("/usr/bin/sleep", name);
  std::string upper = name;
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_FALSE(nkx::win::findProcess(wide(name)));
  const proc::SpawnResult child = proc::spawn({helper.string(), "30"});
  ASSERT_TRUE(child.ok()) << child.error;

  struct Case {
    const char* what;
    std::string query;
  };
  // Case does not matter, one ".exe" suffix is dropped, and a folder part is stripped whether it
  // uses back or forward slashes.
  const Case cases[] = {
      {"as named", name},
      {"upper case", upper},
      {"with .exe", name + ".exe"},
      {"upper case with .EXE", upper + ".EXE"},
      {"with a folder", "C:\\Program Files\\Corvane2/" + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(nkx::win::findProcess(wide(c.query)));
  }
  // These 15 bytes are all that /proc/<pid>/comm holds. Refusing them shows the match uses the
  // full executable name.
  EXPECT_FALSE(nkx::win::findProcess(wide(name.substr(0, 15))));
  EXPECT_FALSE(nkx::win::findProcess(wide(name + "x")));
  EXPECT_FALSE(nkx::win::findProcess(L""));

  // Ended but not yet reaped: a zombie does not count.
  ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
  // SIGKILL arrives asynchronously, and until the state reads 'Z' the helper may still run and be
  // found.
  ASSERT_TRUE(waitUntil([&] { return stateOf(child.pid) == 'Z'; }));
  EXPECT_FALSE(nkx::win::findProcess(wide(name)));
  proc::ExitStatus status;
  ASSERT_TRUE(proc::waitExit(child.pid, status));
  EXPECT_TRUE(status.signaled);
  EXPECT_EQ(status.signal, SIGKILL);
}

// Run in a copy of this program under a unique name: it looks for itself.
TEST_F(FindProcessTest, SelfIsNotCounted) {
  if (const char* self = std::getenv("CORVANE_FIND_SELF")) {
    // Child branch: it exits 1 if it found a process with its own name and 42 if not. _Exit skips
    // gtest teardown, so the code reaches the parent as given.
    std::_Exit(nkx::win::findProcess(wide(self)) ? 1 : 42);
  }
  HangGuard guard("find self");
  const std::string name = "corvane-self-probe-" + std::to_string(::getpid());
  // The child is the only process with this fresh name, so any hit would be itself.
  const stdfs::path copy = copyAs("/proc/self/exe", name);
  ::setenv("CORVANE_FIND_SELF", (name + ".EXE").c_str(), 1);
  // The filter runs only this test in the child, which sees CORVANE_FIND_SELF and takes the branch
  // above.
  const proc::SpawnResult child =
      proc::spawn({copy.string(), "--gtest_filter=FindProcessTest.SelfIsNotCounted"});
  ::unsetenv("CORVANE_FIND_SELF");
  ASSERT_TRUE(child.ok()) << child.error;
  proc::ExitStatus status;
  ASSERT_TRUE(proc::waitExit(child.pid, status));
  EXPECT_TRUE(status.exited);
  // 42 shows the child ran the lookup and did not count itself, even when queried with the
  // upper-case ".EXE" form.
  EXPECT_EQ(status.code, 42);
}

// What the service signals: only processes of this user whose executable
// has the name (argv[0] alone does not count), through a pidfd that checks
// the name again.
TEST_F(FindProcessTest, OwnProcessesAndTheirEnd) {
  HangGuard guard("own processes");
  const std::string name = "corvane-own-probe-" + std::to_string(::getpid());
  const stdfs::path helper = copyAs("/usr/bin/sleep", name);
  const proc::SpawnResult real = proc::spawn({helper.string(), "30"});
  ASSERT_TRUE(real.ok()) << real.error;
  // Only its argv[0] carries the name.
  const proc::SpawnResult named = proc::spawn({"/bin/bash", "-c", "exec -a " + name + " /usr/bin/sleep 30"});
  ASSERT_TRUE(named.ok()) << named.error;
  // Until bash reaches exec, cmdline still shows bash.
  ASSERT_TRUE(waitUntil([&] {
    const auto argv0 = [&](pid_t pid) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string first;
      std::getline(in, first, '\0');
      return first;
    };
    return argv0(named.pid) == name;
  }));

  nkx::win::e_process first;
  ASSERT_TRUE(nkx::win::findProcess(wide(name), &first));
  EXPECT_TRUE(first.pid == real.pid || first.pid == named.pid);
  // One flag per queried name, in order; the upper-case query matches like the exact one.
  EXPECT_EQ(proc::otherProcessesRun({name, name + "-none", "CORVANE-OWN-PROBE-" + std::to_string(::getpid())}),
            (std::vector<bool>{true, false, true}));

  const std::vector<proc::ProcessEntry> own = proc::ownProcesses(name + ".exe");
  // Only the real copy is listed; the process named only through argv[0] is left out.
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].pid, real.pid);
  EXPECT_EQ(own[0].exeName, name);

  // A record whose name the process does not have is refused, unsignalled.
  proc::ProcessEntry wrong = own[0];
  wrong.exeName = "sleep";
  int error = 0;
  // The process stays alive here, so the real termination below still works.
  EXPECT_FALSE(proc::terminateProcess(wrong, &error));
  EXPECT_EQ(error, ESRCH);

  ASSERT_TRUE(proc::terminateProcess(own[0], &error)) << error;
  proc::ExitStatus status;
  ASSERT_TRUE(proc::waitExit(real.pid, status));
  EXPECT_TRUE(status.signaled);
  EXPECT_EQ(status.signal, SIGTERM);
  // Gone and reaped: nothing to signal.
  EXPECT_FALSE(proc::terminateProcess(own[0], &error));
  EXPECT_TRUE(proc::ownProcesses(name).empty());

  proc::killChild(named.pid, status);
}

// Lower-cases, strips any folder and drops one trailing ".exe": "archive.exe.exe" keeps one
// suffix, and a name that is only ".exe" stays as it is.
TEST(ProcessTableTest, NormalizedNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"corvane2", "corvane2"},
      {"CORVANE2.EXE", "corvane2"},
      {"/opt/corvane/Corvane2-Service.exe", "corvane2-service"},
      {".exe", ".exe"},
      {"archive.exe.exe", "archive.exe"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(proc::normalizeExeName(c.in), c.out);
  }
}

TEST(ProcessTableTest, ListsThisProcessByItsExecutable) {
  const std::string exe = stdfs::read_symlink("/proc/self/exe").filename().string();
  bool found = false;
  // The entry must carry the file name of /proc/self/exe and must not show as a zombie.
  for (const proc::ProcessEntry& p : proc::listProcesses()) {
    if (p.pid == ::getpid()) {
      found = true;
      EXPECT_EQ(p.exeName, exe);
      EXPECT_NE(p.state, 'Z');
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
