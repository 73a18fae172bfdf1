// ctest-libs: corvane_platform corvane_foundation
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folders/runtime_dir.h"
#include "platform/process/instance_lock.h"
#include "platform/process/program_folder.h"
#include "platform/process/spawn.h"
#include "platform/ui/message_box.h"
#include "platform/ui/url_opener.h"
#include "support/hang_guard.h"

namespace {

namespace stdfs = std::filesystem;
namespace proc = corvane::platform::process;
namespace ui = corvane::platform::ui;
using corvane::test::HangGuard;
using corvane::test::waitUntil;

// Each test gets a per-process temp folder; TearDown passes an error_code so a failed removal does
// not throw.
class PlatformProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("corvane_platform_process_" + std::to_string(::getpid()));
    stdfs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  // Reads the whole file as bytes; a missing file gives "".
  static std::string slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  stdfs::path dir_;
};

// spawn runs argv directly and waitExit reports either an exit code or a signal, with code -1 when
// signaled.
TEST_F(PlatformProcessTest, SpawnRunsArgvWithoutAShellAndReportsTheExit) {
  HangGuard guard("spawn");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool exited;
    int code;
  };
  const Case cases[] = {
      {"exit code", {"/bin/sh", "-c", "exit 3"}, true, 3},
      // A file name with shell characters is one argument, never a command.
      {"argument stays one", {"/usr/bin/test", "-e", "/nonexistent; exit 0"}, true, 1},
      {"signal", {"/bin/sh", "-c", "kill -9 $$"}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const proc::SpawnResult r = proc::spawn(c.argv);
    ASSERT_TRUE(r.ok()) << r.error;
    proc::ExitStatus status;
    ASSERT_TRUE(proc::waitExit(r.pid, status));
    EXPECT_EQ(status.exited, c.exited);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.signaled, !c.exited);
  }
  // Failures come back as errno values in error: ENOENT for a missing program and EINVAL for an
  // empty argv.
  EXPECT_EQ(proc::spawn({"/nonexistent/program"}).error, ENOENT);
  EXPECT_EQ(proc::spawn({}).error, EINVAL);
}

TEST_F(PlatformProcessTest, ChildGetsNoDescriptorAboveTwoAndItsWorkFolder) {
  HangGuard guard("spawn fds");
  // Opened without close-on-exec on purpose: the spawn must close it anyway.
  const int fd = ::open("/dev/null", O_RDONLY);
  // The descriptor must be above 2 so the check is about extra descriptors, not stdin, stdout or
  // stderr.
  ASSERT_GT(fd, 2);
  proc::SpawnOptions options;
  options.workDir = dir_;
  // The script exits 1 if the descriptor is visible in the child, and otherwise writes its working
  // folder to where.txt.
  const std::string script = "test -e /proc/self/fd/" + std::to_string(fd) +
                             " && exit 1; pwd > where.txt; exit 0";
  const proc::SpawnResult r = proc::spawn({"/bin/sh", "-c", script}, options);
  ::close(fd);
  ASSERT_TRUE(r.ok());
  proc::ExitStatus status;
  ASSERT_TRUE(proc::waitExit(r.pid, status));
  EXPECT_EQ(status.code, 0);
  // canonical resolves any symbolic links in the temp path so it matches the folder pwd prints.
  EXPECT_EQ(slurp(dir_ / "where.txt"), stdfs::canonical(dir_).string() + "\n");
}

TEST_F(PlatformProcessTest, DetachedChildIsReaped) {
  HangGuard guard("detached");
  proc::SpawnOptions options;
  options.detached = true;
  const proc::SpawnResult r = proc::spawn({"/bin/true"}, options);
  ASSERT_TRUE(r.ok());
  // Gone from the process table once the reaper has waited for it.
  EXPECT_TRUE(waitUntil([&] { return !stdfs::exists("/proc/" + std::to_string(r.pid)); }));
}

// A second InstanceLock on the same file gets Held, and the lock file is created with owner read
// and write only.
TEST_F(PlatformProcessTest, InstanceLockIsHeldOnce) {
  using Result = proc::InstanceLock::Result;
  const stdfs::path file = dir_ / "x.lock";
  proc::InstanceLock first, second;
  EXPECT_EQ(first.acquire(file), Result::Acquired);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(second.acquire(file), Result::Held);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);

  // Another process meets the same lock; it is free once the holder lets go.
  const proc::SpawnResult probe = proc::spawn({"/usr/bin/flock", "-n", file.string(), "/bin/true"});
  ASSERT_TRUE(probe.ok());
  proc::ExitStatus status;
  ASSERT_TRUE(proc::waitExit(probe.pid, status));
  EXPECT_EQ(status.code, 1);
  // After release the file can be locked again by the other instance.
  first.release();
  EXPECT_EQ(second.acquire(file), Result::Acquired);

  // A symbolic link in the lock's place is not followed.
  stdfs::create_symlink(dir_ / "elsewhere", dir_ / "link.lock");
  proc::InstanceLock linked;
  // Acquiring through the link fails with an error text and does not create the link's target.
  EXPECT_EQ(linked.acquire(dir_ / "link.lock"), Result::Failed);
  EXPECT_FALSE(linked.error.empty());
  EXPECT_FALSE(stdfs::exists(dir_ / "elsewhere"));
  // A lock file in a folder that does not exist fails rather than creating the folder.
  EXPECT_EQ(linked.acquire(dir_ / "no-folder" / "x.lock"), Result::Failed);
}

TEST_F(PlatformProcessTest, RuntimeFolder) {
  // Both variables are saved so they can be restored at the end; the checks use EXPECT, so the
  // restore always runs.
  const char* savedXdg = std::getenv("XDG_RUNTIME_DIR");
  const std::string xdg = savedXdg != nullptr ? savedXdg : "";
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string tmp = savedTmp != nullptr ? savedTmp : "";

  ::setenv("XDG_RUNTIME_DIR", "/run/user/4711", 1);
  // An absolute XDG_RUNTIME_DIR is returned as given.
  EXPECT_EQ(corvane::platform::folders::runtimeDir(), stdfs::path("/run/user/4711"));

  // Without one (or a relative one): a private folder in the temp folder.
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  ::setenv("TMPDIR", dir_.c_str(), 1);
  // The fallback folder is TMPDIR plus "corvane2-" and the user id, created with owner-only
  // permissions.
  const stdfs::path own = dir_ / ("corvane2-" + std::to_string(::getuid()));
  std::string why;
  EXPECT_EQ(corvane::platform::folders::runtimeDir(&why), own) << why;
  EXPECT_EQ(stdfs::status(own).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(corvane::platform::folders::runtimeDir(&why), own) << why;
  // One that others may write to is not taken.
  stdfs::permissions(own, stdfs::perms::group_write, stdfs::perm_options::add);
  // Once the group may write to it, the folder is refused: the result is an empty path and why
  // names the reason.
  EXPECT_EQ(corvane::platform::folders::runtimeDir(&why), stdfs::path());
  EXPECT_NE(why.find("not a private folder"), std::string::npos) << why;

  if (savedXdg != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  if (savedTmp != nullptr) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(ProgramFolderTest, IsTheFolderOfThisProgram) {
  // programFolder is the folder of the running executable as /proc/self/exe reports it.
  EXPECT_EQ(proc::programFolder(), stdfs::read_symlink("/proc/self/exe").parent_path());
}

// Only http and https addresses with a host are accepted, the scheme in any case; spaces, control
// characters, other schemes, option-like text and very long addresses are refused.
TEST(UrlOpenerTest, OnlyHttpAddressesAreOpened) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"http://localhost:8080/", true},
      {"HTTPS://example.org/a?b=c", true},
      {"http://", false},
      {"http:///path", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"http://host/a b", false},
      {"http://host/\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ui::isOpenableUrl(c.url), c.ok);
  }
  EXPECT_FALSE(ui::isOpenableUrl("http://h/" + std::string(5000, 'a')));
}

TEST_F(PlatformProcessTest, OpenUrlHandsTheAddressOverAsOneArgument) {
  HangGuard guard("open url");
  const stdfs::path opener = dir_ / "opener.sh";
  const stdfs::path out = dir_ / "args.txt";
  {
    std::ofstream script(opener);
    // The script writes its argument count and first argument to a temp file and then renames it,
    // so the file appears complete at once and waitUntil never reads half of it.
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '"
           << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  stdfs::permissions(opener, stdfs::perms::owner_all);

  std::string error;
  const std::string url = "http://localhost:8080/ui?a=1&b=$(id);c=`id`|d";
  ASSERT_TRUE(ui::openUrl(url, error, opener.string())) << error;
  ASSERT_TRUE(waitUntil([&] { return stdfs::exists(out); }));
  // "1|" plus the address unchanged shows the shell characters reached the opener as one argument.
  EXPECT_EQ(slurp(out), "1|" + url);

  // A refused address fails before any opener runs and sets error.
  EXPECT_FALSE(ui::openUrl("file:///etc/passwd", error, opener.string()));
  EXPECT_FALSE(error.empty());
  // A missing opener program makes openUrl fail.
  EXPECT_FALSE(ui::openUrl("http://localhost/", error, (dir_ / "missing").string()));
}

TEST(MessageBoxTest, OneLinePerMessage) {
  EXPECT_EQ(ui::messageLine("Corvane / ERROR", "Cannot access work folder"),
            "Corvane / ERROR: Cannot access work folder");
  // Both newline and carriage return become spaces, so "two\nlines\r" ends with a space.
  EXPECT_EQ(ui::messageLine("A", "two\nlines\r"), "A: two lines ");
}

}  // namespace
