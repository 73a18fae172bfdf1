// The path gate for paths from the network: roots, canonical forms,
// symlinks, control bytes, '..' and the work folder's own state.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "support/engine_sandbox.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Each test gets a fresh scratch folder holding a documents root with the work folder nested
// inside it, an outside folder, and a sibling whose name starts with the root's name. It also
// holds a folder symlink and a file symlink, both placed in the root and pointing outside.
class PathPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scratch path is resolved through fs::canonical, so the expected paths in the write
        // table have the same resolved form as the paths the policy returns.
        docs = fs::canonical(dir.path()) / "docs";
        work = docs / "Corvane2";
        outside = fs::canonical(dir.path()) / "outside";
        // The config and logs folders exist so that their cases are refused by the work-folder
        // rule, not by the missing-parent rule.
        fs::create_directories(work / "config");
        fs::create_directories(work / "logs");
        // "sub" is a real folder for the backslash, '..', folder and trailing-slash cases.
        fs::create_directories(docs / "sub");
        fs::create_directories(outside);
        // Beside the root, sharing its name as a prefix: not inside it.
        sibling = fs::canonical(dir.path()) / "docs-private";
        fs::create_directories(sibling);
        test::writeFileBytes(docs / "a.txt", "a");
        test::writeFileBytes(sibling / "p.txt", "p");
        test::writeFileBytes(outside / "f", "f");
        // The folder link lets a path that reads as inside docs resolve into outside. The file
        // link does the same as the last element of a path.
        fs::create_directory_symlink(outside, docs / "out-link");
        fs::create_symlink(outside / "f", docs / "file-link");
    }
    // The roots are work, docs, /media and /mnt. The "/mnt2" read case shows that a root matches
    // by whole path elements, not by text prefix.
    PathPolicy policy() const { return PathPolicy(work, {work, docs, "/media", "/mnt"}); }

    ScratchDir dir{"path-policy"};
    fs::path docs, work, outside, sibling;
};

TEST_F(PathPolicyTest, WriteTable)
{
    struct Case {
        const char* name;
        std::string path;
        bool ok;
        fs::path expect; // when ok
    };
    const std::string d = docs.string(), w = work.string(), o = outside.string();
    // Writing is stricter than reading. It refuses any '..', even one that stays inside a root. It
    // also refuses a missing parent, a folder, the root itself, a symlink as the last element, and
    // the work folder's own state files, even though the work folder is a root.
    const Case cases[] = {
        {"new file in a root", d + "/new.bin", true, docs / "new.bin"},
        {"existing file is replaced", d + "/a.txt", true, docs / "a.txt"},
        {"backslashes read as '/'", d + "\\sub\\x.bin", true, docs / "sub" / "x.bin"},
        {"work folder file", w + "/default.zpp", true, work / "default.zpp"},
        {"empty", "", false, {}},
        {"relative", "docs/x", false, {}},
        {"drive letter", "C:\\x", false, {}},
        {"NUL byte", d + std::string("/a\0b", 4), false, {}},
        {"control byte", d + "/a\x01" "b", false, {}},
        {"DEL byte", d + "/a\x7f", false, {}},
        {"outside every root", o + "/x", false, {}},
        {"sibling folder sharing the root's prefix", d + "-private/x", false, {}},
        {"/etc", "/etc/x", false, {}},
        {"'..' inside a root", d + "/sub/../x", false, {}},
        {"'..' out of the work folder", w + "/../../outside/x", false, {}},
        {"symlinked folder pointing out", d + "/out-link/x", false, {}},
        {"symlink as last element", d + "/file-link", false, {}},
        {"missing parent", d + "/nope/x", false, {}},
        {"a folder", d + "/sub", false, {}},
        {"trailing slash", d + "/sub/", false, {}},
        {"configuration", w + "/config/config_comm.json", false, {}},
        {"configuration folder itself", w + "/config", false, {}},
        {"logs", w + "/logs/x.log", false, {}},
        {"uid counter", w + "/uid.bin", false, {}},
        {"UI address file", w + "/last.json", false, {}},
        {"root itself", d, false, {}},
    };
    const PathPolicy p = policy();
    for (const Case& c : cases) {
        const auto r = p.check(c.path, PathPolicy::Use::Write);
        // The reason is streamed into the failure message, so a case that is wrongly refused shows
        // why.
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.reason;
        // Accepted writes must return the resolved path; refused ones must always carry a
        // non-empty reason.
        if (c.ok)
            EXPECT_EQ(r.path, c.expect) << c.name;
        else
            EXPECT_FALSE(r.reason.empty()) << c.name;
    }
}

// Unlike writing, reading accepts a file that does not exist yet and a '..' that stays inside a
// root. Only leaving the roots, directly or through a symlink, is refused.
TEST_F(PathPolicyTest, ReadTable)
{
    struct Case {
        const char* name;
        std::string path;
        bool ok;
    };
    const std::string d = docs.string(), o = outside.string();
    // The NUL case builds the string with an explicit length of 3, because a plain literal would
    // end at the NUL.
    const Case cases[] = {
        {"file in a root", d + "/a.txt", true},
        {"missing file in a root", d + "/missing.txt", true},
        {"'..' that stays inside", d + "/sub/../a.txt", true},
        {"'..' that leaves", d + "/../outside/f", false},
        {"through a symlink out", d + "/out-link/f", false},
        {"symlink file out", d + "/file-link", false},
        {"outside", o + "/f", false},
        {"sibling folder sharing the root's prefix", d + "-private/p.txt", false},
        {"/mnt2 beside /mnt", "/mnt2/x", false},
        {"relative", "a.txt", false},
        {"NUL byte", d + std::string("/a\0", 3), false},
    };
    const PathPolicy p = policy();
    for (const Case& c : cases)
        EXPECT_EQ(p.check(c.path, PathPolicy::Use::Read).ok, c.ok) << c.name;
}

TEST(PathPolicyEngine, RootsOfTheEngineAndTheExtraRootsSetting)
{
    test::EngineSandbox box;
    ScratchDir extra("path-policy-extra");
    ScratchDir other("path-policy-other");
    Engine e("engine", box.work, box.documents);
    e.videosFolder = box.root / "videos";
    config::Comm* comm = getConfig(&e)->getComm();
    ASSERT_NE(comm, nullptr);
    // The setting is split into lines. CRLF endings, empty lines and whitespace-only lines must be
    // skipped, and the trailing '/' tolerated, leaving exactly the two extra roots.
    comm->values()["file-roots"] = extra.path().string() + "\r\n\n  \n" + other.path().string() + "/";

    // PathPolicy::of takes its roots from the Engine's work and documents folders and from the
    // "file-roots" setting.
    const PathPolicy p = PathPolicy::of(e);
    const auto ok = [&p](const fs::path& f) { return p.check(f.string(), PathPolicy::Use::Write).ok; };
    EXPECT_TRUE(ok(box.documents / "x"));
    EXPECT_TRUE(ok(box.work / "x"));
    EXPECT_TRUE(ok(extra.path() / "x"));
    EXPECT_TRUE(ok(other.path() / "x"));
    // Setting the videos folder below box.root does not make box.root itself writable.
    EXPECT_FALSE(ok(box.root / "x"));
    // The engine-built policy still refuses the work folder's state files.
    EXPECT_FALSE(ok(box.work / "uid.bin"));
}

} // namespace
} // namespace corvane
