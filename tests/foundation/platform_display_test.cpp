// ctest-libs: corvane_platform corvane_foundation
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/display/monitors.h"
#include "platform/folders/user_dirs.h"
#include "platform/process/spawn.h"
#include "support/hang_guard.h"

namespace {

namespace stdfs = std::filesystem;
namespace display = corvane::platform::display;
namespace folders = corvane::platform::folders;
namespace proc = corvane::platform::process;
using corvane::test::HangGuard;
using corvane::test::waitUntil;

// Expected geometry of one monitor entry.
struct Rect {
  int32_t x, y, w, h;
};

// parseDisplayList reads ";"-separated x,y,w,h entries. Blanks, empty entries and a "+" sign are
// accepted. An entry needs exactly four integers that fit int32, with positive width and height.
// Any bad entry or no entry at all gives no list and a non-empty error, and the first entry is the
// primary one.
TEST(MonitorsTest, DisplayListText) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Rect> expected;  // empty: refused
  };
  const Case cases[] = {
      {"one", "0,0,1920,1080", {{0, 0, 1920, 1080}}},
      {"two with blanks and a trailing ;", " 0,0,1920,1080 ; -1280,+100,1280,720;",
       {{0, 0, 1920, 1080}, {-1280, 100, 1280, 720}}},
      {"empty entries", ";;0,0,10,10;;", {{0, 0, 10, 10}}},
      {"three fields", "0,0,1920", {}},
      {"five fields", "0,0,1920,1080,5", {}},
      {"not a number", "0,0,wide,1080", {}},
      {"zero width", "0,0,0,1080", {}},
      {"negative height", "0,0,100,-1", {}},
      {"out of range", "0,0,99999999999,10", {}},
      {"nothing", " ; ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto list = display::parseDisplayList(c.text, error);
    if (c.expected.empty()) {
      EXPECT_FALSE(list.has_value());
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(list.has_value()) << error;
    ASSERT_EQ(list->size(), c.expected.size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      EXPECT_EQ((*list)[i].x, c.expected[i].x);
      EXPECT_EQ((*list)[i].y, c.expected[i].y);
      EXPECT_EQ((*list)[i].w, c.expected[i].w);
      EXPECT_EQ((*list)[i].h, c.expected[i].h);
      EXPECT_EQ((*list)[i].primary, i == 0);
    }
  }
  std::string many;
  // kMaxMonitors + 1 entries, one more than the parser accepts.
  for (std::size_t i = 0; i <= display::kMaxMonitors; ++i) many += "0,0,1,1;";
  std::string error;
  EXPECT_FALSE(display::parseDisplayList(many, error).has_value());
}

// An Xvfb server on a display number of its own, for the life of the test.
class Xvfb {
 public:
  Xvfb() {
    // The start at 90 plus the pid modulo 100 and the step of 7 spread concurrent test processes
    // over different display numbers. A number whose socket or lock file already exists is
    // skipped.
    for (int n = 90 + ::getpid() % 100; n < 400 && !ok(); n += 7) {
      if (stdfs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          stdfs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        continue;
      }
      const std::string name = ":" + std::to_string(n);
      const proc::SpawnResult r =
          proc::spawn({"/usr/bin/Xvfb", name, "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
      // If Xvfb cannot be started at all the search ends and ok() stays false.
      if (!r.ok()) return;
      pid_ = r.pid;
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      proc::ExitStatus status;
      bool ended = false;
      // Waits up to ten seconds for the server to either exit or create its socket.
      waitUntil([&] {
        ended = proc::pollExit(pid_, status);
        return ended || stdfs::exists(socket);
      }, std::chrono::milliseconds(10000));
      // Only a server that is still running and has its socket counts as started.
      if (!ended && stdfs::exists(socket)) {
        name_ = name;
        return;
      }
      // A server that neither exited nor made its socket in time is stopped before the next number
      // is tried.
      if (!ended) stop();
      pid_ = -1;  // lost the number to another server: try the next one
    }
  }
  ~Xvfb() { stop(); }
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  // SIGTERM and then waiting for the exit reaps the server; resetting pid_ makes a second stop,
  // such as the destructor's, do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    proc::ExitStatus status;
    proc::waitExit(pid_, status);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string name_;
};

TEST(MonitorsTest, X11MonitorsOfAnXvfbServer) {
  if (!stdfs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  HangGuard guard("xvfb");
  Xvfb server;
  ASSERT_TRUE(server.ok());
  std::string error;
  // The one monitor must match the 1280x720 screen the server was started with, at the origin and
  // marked primary.
  const auto list = display::x11Monitors(server.name(), error);
  ASSERT_TRUE(list.has_value()) << error;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].x, 0);
  EXPECT_EQ((*list)[0].y, 0);
  EXPECT_EQ((*list)[0].w, 1280);
  EXPECT_EQ((*list)[0].h, 720);
  EXPECT_TRUE((*list)[0].primary);

  // A display with no server gives no list and an error text.
  EXPECT_FALSE(display::x11Monitors(":399", error).has_value());
  EXPECT_FALSE(error.empty());
}

// resolveUserDir reads user-dirs text: the value must be double-quoted, and a leading $HOME is
// replaced by home. An absolute path is taken as is, and escaped quotes are kept. The last
// matching line wins, and CRLF ends a line. "$HOME/" alone, a relative or unquoted value, or no
// matching key falls back to home plus the English folder name.
TEST(UserDirsTest, XdgFileOrHomeFolders) {
  const stdfs::path home = "/home/show";
  struct Case {
    const char* name;
    folders::UserDir which;
    const char* text;
    stdfs::path expected;
  };
  const Case cases[] = {
      {"no file", folders::UserDir::Documents, "", home / "Documents"},
      {"no file, videos", folders::UserDir::Videos, "", home / "Videos"},
      {"home relative", folders::UserDir::Documents,
       "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
      {"absolute", folders::UserDir::Pictures, "XDG_PICTURES_DIR=\"/media/pics\"\n", "/media/pics"},
      {"escaped quote", folders::UserDir::Music, "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n",
       home / "My \"Music\""},
      {"last line wins", folders::UserDir::Videos,
       "XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\r\n", home / "B"},
      {"switched off", folders::UserDir::Documents, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home / "Documents"},
      {"relative is ignored", folders::UserDir::Documents, "XDG_DOCUMENTS_DIR=\"docs\"\n",
       home / "Documents"},
      {"unquoted is ignored", folders::UserDir::Documents, "XDG_DOCUMENTS_DIR=$HOME/x\n",
       home / "Documents"},
      {"other key", folders::UserDir::Documents, "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", home / "Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folders::resolveUserDir(c.which, home, c.text), c.expected);
  }
  // With an empty home there is no fallback, so the result is an empty path.
  EXPECT_EQ(folders::resolveUserDir(folders::UserDir::Documents, {}, ""), stdfs::path());
}

TEST(UserDirsTest, ReadsTheUsersFile) {
  // userDir reads $HOME/.config/user-dirs.dirs when XDG_CONFIG_HOME is unset, so both variables
  // are set for the call and restored afterwards.
  const stdfs::path home =
      stdfs::temp_directory_path() / ("corvane_user_dirs_" + std::to_string(::getpid()));
  stdfs::create_directories(home / ".config");
  {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before userDir reads it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n";
  }
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  const char* oldCfg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedCfg = oldCfg ? oldCfg : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(folders::userDir(folders::UserDir::Videos), home / "Clips");
  EXPECT_EQ(folders::userDir(folders::UserDir::Documents), home / "Documents");
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
  // XDG_CONFIG_HOME was unset above, so only a variable that existed before needs to be set again.
  if (oldCfg) ::setenv("XDG_CONFIG_HOME", savedCfg.c_str(), 1);
  stdfs::remove_all(home);
}

}  // namespace
