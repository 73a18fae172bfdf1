// Atomic writes and copies: whole files, no temporary file left beside the
// target, and the leftovers of a killed writer removed by the next write.

#include "foundation/nkx/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/engine_sandbox.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using corvane::test::EngineSandbox;
using corvane::test::readFileBytes;
using corvane::test::ScratchDir;
using corvane::test::writeFileBytes;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A temporary file of a write that still runs: it holds its lock.
class LiveWrite {
 public:
  explicit LiveWrite(const fs::path& name) : fd_(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~LiveWrite() {
    if (fd_ >= 0) ::close(fd_);
  }
  LiveWrite(const LiveWrite&) = delete;
  LiveWrite& operator=(const LiveWrite&) = delete;

 private:
  int fd_;
};

TEST(AtomicFile, WriteRemovesTheLeftoversOfItsTargetOnly) {
  EngineSandbox box;
  const fs::path dir = box.work;
  const fs::path target = dir / "show.zpp";
  writeFileBytes(target, "old");
  // Left by killed writes of show.zpp: removed.
  writeFileBytes(dir / ".show.zpp.tmp-41-0", "half");
  writeFileBytes(dir / ".show.zpp.tmp-99-7", "");
  // Not leftovers of show.zpp, or not of a dead writer: kept.
  writeFileBytes(dir / ".other.zpp.tmp-41-0", "other");
  writeFileBytes(dir / "show.zpp.tmp-41-0", "no leading dot");
  fs::create_directory(dir / ".show.zpp.tmp-dir");
  fs::create_symlink(target, dir / ".show.zpp.tmp-link");
  LiveWrite running(dir / ".show.zpp.tmp-7-3");

  ASSERT_TRUE(nkx::fs::writeFileAtomic(target, "new"));
  EXPECT_EQ(readFileBytes(target), "new");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".other.zpp.tmp-41-0", ".show.zpp.tmp-7-3",
                                                    ".show.zpp.tmp-dir", ".show.zpp.tmp-link", "show.zpp",
                                                    "show.zpp.tmp-41-0"}));
  EXPECT_TRUE(box.logged("Removed " + (dir / ".show.zpp.tmp-41-0").string() + ", left by an interrupted write"));
  EXPECT_TRUE(box.logged("Removed " + (dir / ".show.zpp.tmp-99-7").string()));
  EXPECT_EQ(nkx::fs::removeLeftoverTemporaries(target), 0);
}

TEST(AtomicFile, CopyCases) {
  EngineSandbox box;
  ScratchDir disk("atomic_copy");  // another file system than the sandbox's memory one
  const fs::path dir = box.work;
  struct Case {
    const char* name;
    fs::path from, to;
    const char* before;  // bytes of `to` before the copy; null: no such file
    bool ok;
  };
  writeFileBytes(dir / "a", "bytes of a");
  writeFileBytes(disk / "far", "bytes from another file system");
  fs::create_directory(dir / "folder");
  const Case cases[] = {
      {"over an older copy", dir / "a", dir / "a_1", "older", true},
      {"to a new name", dir / "a", dir / "a_2", nullptr, true},
      {"onto itself", dir / "a", dir / "a", "bytes of a", true},
      {"across file systems", disk / "far", dir / "far_1", "older", true},
      {"missing source", dir / "missing", dir / "m_1", "kept", false},
      {"a folder as source", dir / "folder", dir / "f_1", "kept", false},
      {"into a missing folder", dir / "a", dir / "nowhere" / "a_1", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before != nullptr && c.from != c.to) writeFileBytes(c.to, c.before);
    const std::string source = c.ok ? readFileBytes(c.from) : std::string();
    std::error_code ec;
    EXPECT_EQ(nkx::fs::copyFileAtomic(c.from, c.to, ec), c.ok) << ec.message();
    EXPECT_EQ(!ec, c.ok);
    if (c.ok) {
      EXPECT_EQ(readFileBytes(c.to), source);
      EXPECT_EQ(readFileBytes(c.from), source);
    } else if (c.before != nullptr) {
      EXPECT_EQ(readFileBytes(c.to), c.before);
    }
  }
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"a", "a_1", "a_2", "f_1", "far_1", "folder", "m_1"}));
  EXPECT_EQ(namesIn(disk.path()), (std::vector<std::string>{"far"}));

  // A later atomic write of either name replaces that name only.
  ASSERT_TRUE(nkx::fs::writeFileAtomic(dir / "a", "newer a"));
  EXPECT_EQ(readFileBytes(dir / "a_1"), "bytes of a");
  ASSERT_TRUE(nkx::fs::writeFileAtomic(dir / "a_2", "newer a_2"));
  EXPECT_EQ(readFileBytes(dir / "a"), "newer a");
  EXPECT_NE(inodeOf(dir / "a"), inodeOf(dir / "a_2"));
}

TEST(AtomicFile, CopyRemovesTheLeftoversOfItsTarget) {
  EngineSandbox box;
  const fs::path dir = box.work;
  writeFileBytes(dir / "c_0", "newest");
  writeFileBytes(dir / "c_1", "older");
  // A killed copy between its link and its rename leaves a second name of
  // the source.
  fs::create_hard_link(dir / "c_0", dir / ".c_1.tmp-5-1");
  std::error_code ec;
  ASSERT_TRUE(nkx::fs::copyFileAtomic(dir / "c_0", dir / "c_1", ec)) << ec.message();
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"c_0", "c_1"}));
  EXPECT_EQ(readFileBytes(dir / "c_1"), "newest");
  // A copy between two names of one file changes nothing and leaves nothing.
  ASSERT_TRUE(nkx::fs::copyFileAtomic(dir / "c_0", dir / "c_1", ec)) << ec.message();
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"c_0", "c_1"}));
}

}  // namespace
