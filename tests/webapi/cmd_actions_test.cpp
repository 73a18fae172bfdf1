// POST "cmd" actions on an Engine of the test's own, through curl on
// 127.0.0.1: the shutdown flags of close and restart, the project written
// before a restart (and no restart when it cannot be written), the settings
// saved, and delete-file removing only regular files inside the allowed
// folders.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "api_engine.h"
#include "foundation/config/video.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/project.h"
#include "project/timeline.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiEngine;
using test::EngineSandbox;

// Resets the running flag and every restart field the cases check, so each request's effects are
// read from a known start.
void resetFlags(Engine& e)
{
    e.running.store(1);
    e.restart = false;
    e.restartFresh = false;
    e.restartProjectPath.clear();
}

// Replaces any existing project child with a new one that holds one timeline and the given path
// value. This runs under renderLock because the web server is already running. The Engine owns the
// returned project.
Project* addProject(Engine& e, const std::string& path)
{
    std::lock_guard lock(e.renderLock);
    if (Obj* old = e.findChild("project"))
        e.takeChild(old);
    auto* p = e.addChild<Project>("project", false);
    p->addChild<project::Timeline>("intro");
    nkx::jpath::set(p->values(), "path", path);
    return p;
}

TEST(CmdActions, CloseAndEmptyRestartSetTheShutdownFlags)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    Engine& e = api.e;
    // The reload file the empty restart below is expected to delete.
    EngineSandbox::writeFile(e.workFolder / "__temp_reload_project__.zpp", "{}");
    // The flags are read after the running flag drops to 0, as the main loop
    // reads them: that load orders the worker's writes before the reads.
    resetFlags(e);

    // An empty restart drops running to 0 and sets both restart and restartFresh.
    EXPECT_EQ(api.post("cmd", R"({"req": "restart-corvane", "empty": true})").status, 200);
    EXPECT_EQ(e.running.load(), 0);
    EXPECT_TRUE(e.restart);
    EXPECT_TRUE(e.restartFresh);
    EXPECT_FALSE(fs::exists(e.workFolder / "__temp_reload_project__.zpp"));
    EXPECT_TRUE(api.box.logged("Comm: Restart empty"));

    // A close before the main loop acted on the restart: the player only closes.
    e.running.store(1);
    // close-corvane clears both restart flags that the previous request set, while running drops
    // to 0 again.
    EXPECT_EQ(api.post("cmd", R"({"req": "close-corvane"})").status, 200);
    EXPECT_EQ(e.running.load(), 0);
    EXPECT_FALSE(e.restart);
    EXPECT_FALSE(e.restartFresh);

    // An empty restart without the reload file still restarts.
    resetFlags(e);
    // The first request deleted the reload file, so this covers its absence.
    EXPECT_EQ(api.post("cmd", R"({"req": "restart-corvane", "empty": true})").status, 200);
    EXPECT_EQ(e.running.load(), 0);
    EXPECT_TRUE(e.restart && e.restartFresh);
}

TEST(CmdActions, RestartWritesTheProjectFirst)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    Engine& e = api.e;
    // temp_001 and temp_002 exist, so the first restart without a path must pick temp_003. Each
    // later one takes the next number, since every written file stays.
    EngineSandbox::writeFile(e.workFolder / "temp_001.zpp", "{}");
    EngineSandbox::writeFile(e.workFolder / "temp_002.zpp", "{}");
    const fs::path show = e.documentsFolder / "shows" / "show.zpp";
    fs::create_directories(show.parent_path());

    struct Case {
        const char* name;
        std::string projectPath; // the project's "path" value
        const char* body;
        fs::path written;        // empty: no restart
    };
    // Only the boolean true makes a fresh restart: "empty" given as the string "true", or as
    // false, writes the project like a plain restart. Numbers 003 to 005 follow one another
    // because each case keeps its file.
    const Case cases[] = {
        {"no path: the first free temp name", "", R"({"req": "restart-corvane"})", e.workFolder / "temp_003.zpp"},
        {"empty given as text", "", R"({"req": "restart-corvane", "empty": "true"})", e.workFolder / "temp_004.zpp"},
        {"empty false", "", R"({"req": "restart-corvane", "empty": false})", e.workFolder / "temp_005.zpp"},
        {"its own path, variables expanded", "$[documents]/shows/show.zpp", R"({"req": "restart-corvane"})", show},
        {"a folder that does not exist", (e.documentsFolder / "gone" / "x.zpp").string(),
         R"({"req": "restart-corvane"})", {}},
    };
    for (const Case& c : cases) {
        resetFlags(e);
        // A fresh project for each case. Its JSON before the request is what the written file must
        // hold.
        Project* project = addProject(e, c.projectPath);
        const json expected = project->toJson();
        EXPECT_EQ(api.post("cmd", c.body).status, 200) << c.name;
        // An unwritable path cancels the restart, and the player keeps running.
        if (c.written.empty()) {
            EXPECT_EQ(e.running.load(), 1) << c.name << ": the show goes on";
            EXPECT_FALSE(e.restart) << c.name;
            EXPECT_TRUE(api.box.logged("Comm: Restart cancelled, cannot write project")) << c.name;
            continue;
        }
        EXPECT_EQ(e.running.load(), 0) << c.name;
        EXPECT_TRUE(e.restart) << c.name;
        EXPECT_FALSE(e.restartFresh) << c.name;
        EXPECT_EQ(e.restartProjectPath, c.written.wstring()) << c.name;
        json onDisk;
        ASSERT_TRUE(nkx::jpath::loadFile(onDisk, c.written)) << c.name;
        EXPECT_EQ(onDisk, expected) << c.name;
        // Comparing bytes with dump(expected) fixes the file's exact text, not just its JSON
        // value.
        EXPECT_EQ(test::readFileBytes(c.written), nkx::jpath::dump(expected)) << c.name;
        // After the write, the project's path value holds the written file, with $[documents]
        // already expanded.
        EXPECT_EQ(nkx::jpath::getString(project->values(), "path", ""), c.written.string()) << c.name;
        EXPECT_TRUE(api.box.logged("Comm: Restart loading " + c.written.string())) << c.name;
    }

    // Without a project nothing happens.
    resetFlags(e);
    {
        std::lock_guard lock(e.renderLock);
        // With the project child removed, restart-corvane still answers 200 but changes no flag.
        e.takeChild(e.findChild("project"));
    }
    EXPECT_EQ(api.post("cmd", R"({"req": "restart-corvane"})").status, 200);
    EXPECT_EQ(e.running.load(), 1);
    EXPECT_FALSE(e.restart);
}

TEST(CmdActions, NoFreeTempNameMeansNoRestart)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    // Fills every name from temp_001 to temp_999, so no free name is left. temp_999 still being
    // empty shows the cancelled restart overwrote nothing.
    for (int n = 1; n <= 999; ++n)
        EngineSandbox::writeFile(api.e.workFolder / fmt::format("temp_{:03}.zpp", n), "");
    addProject(api.e, "");
    EXPECT_EQ(api.post("cmd", R"({"req": "restart-corvane"})").status, 200);
    EXPECT_EQ(api.e.running.load(), 1);
    EXPECT_FALSE(api.e.restart);
    EXPECT_TRUE(api.box.logged("Comm: Restart cancelled, no free temp_NNN.zpp"));
    EXPECT_EQ(test::readFileBytes(api.e.workFolder / "temp_999.zpp"), "");
}

TEST(CmdActions, SaveSettingsWritesTheFiveFiles)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    Config* config = getConfig(&api.e);
    // The video settings file is removed first, so finding it after the request shows
    // save-settings wrote it.
    const fs::path video = config->getVideo()->filePath(api.e.workFolder);
    fs::remove(video);
    EXPECT_EQ(api.post("cmd", R"({"req": "save-settings"})").status, 200);
    json saved;
    ASSERT_TRUE(nkx::jpath::loadFile(saved, video));
    EXPECT_EQ(saved["values"], config->getVideo()->getValues());
    // The other four files are only checked to exist; they were not removed beforehand.
    for (const char* f : {"config_audio.json", "config_startup.json", "config_comm.json", "config_system.json"})
        EXPECT_TRUE(fs::exists(api.e.workFolder / "config" / f)) << f;
    EXPECT_EQ(api.e.running.load(), 1);
}

TEST(CmdActions, DeleteFileRemovesOnlyRegularFilesInsideTheRoots)
{
    ApiEngine api;
    ASSERT_TRUE(api.start());
    Engine& e = api.e;
    // A scratch folder outside every allowed root holds the file that no case may delete.
    test::ScratchDir outside("delete-outside");
    const fs::path victim = outside / "keep.txt";
    EngineSandbox::writeFile(victim, "outside");
    const fs::path videos = e.videosFolder;
    EngineSandbox::writeFile(videos / "clip one.mov", "x");
    EngineSandbox::writeFile(videos / "clip2.mov", "x");
    fs::create_directories(videos / "folder");
    // link.mov points at the outside file and out at the outside folder, so both kinds of symlink
    // are tried as a way out of Videos.
    fs::create_symlink(victim, videos / "link.mov");
    fs::create_directory_symlink(outside.path(), videos / "out");

    struct Case {
        const char* name;
        std::string path;
        fs::path file; // what must be gone or still there
        bool removed;
    };
    // The path-variable case removes clip2.mov, and the relative case then finds it put back and
    // must leave it. removed false means the file stays and an error line is expected.
    const Case cases[] = {
        {"a file in Videos", (videos / "clip one.mov").string(), videos / "clip one.mov", true},
        {"through a path variable", "$[videos]/clip2.mov", videos / "clip2.mov", true},
        {"relative", "clip2.mov", videos / "clip2.mov", false},
        {"a folder", (videos / "folder").string(), videos / "folder", false},
        {"a symlink to a file outside", (videos / "link.mov").string(), videos / "link.mov", false},
        {"through a folder symlink", (videos / "out" / "keep.txt").string(), victim, false},
        {"outside every root", victim.string(), victim, false},
        {"escape with ..", (videos / ".." / ".." / outside.path().relative_path()).string() + "/keep.txt", victim,
         false},
        {"the player's own settings", (e.workFolder / "config" / "config_comm.json").string(),
         e.workFolder / "config" / "config_comm.json", false},
        {"empty", "", videos / "folder", false},
    };
    for (const Case& c : cases) {
        // Files removed by an earlier case are put back for the later ones.
        if (!fs::exists(videos / "clip2.mov"))
            EngineSandbox::writeFile(videos / "clip2.mov", "x");
        // Log lines are counted before the request, so only lines this request added are searched
        // for the refusal.
        const size_t before = api.box.lines().size();
        const json body = {{"req", "delete-file"}, {"path", c.path}};
        EXPECT_EQ(api.post("cmd", body.dump()).status, 200) << c.name;
        // symlink_status checks the path itself, so a symlink counts as present whatever its
        // target.
        EXPECT_EQ(fs::exists(fs::symlink_status(c.file)), !c.removed) << c.name;
        bool refused = false;
        const auto lines = api.box.lines();
        for (size_t i = before; i < lines.size(); ++i)
            refused = refused || lines[i].find("[ERROR] Cannot delete file") != std::string::npos;
        EXPECT_EQ(refused, !c.removed) << c.name;
    }
    // After all cases the outside file keeps its content, and link.mov is still a symlink.
    EXPECT_EQ(test::readFileBytes(victim), "outside");
    EXPECT_TRUE(fs::is_symlink(videos / "link.mov"));
    EXPECT_TRUE(api.box.logged("[BEGIN] delete-file ()"));
    EXPECT_EQ(e.running.load(), 1);
}

} // namespace
} // namespace corvane
