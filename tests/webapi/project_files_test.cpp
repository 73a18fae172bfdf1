// The project file actions of POST "project" (new, save, load, rename) and
// the screens and fields, on an Engine of the test's own through curl on
// 127.0.0.1, with real files: where a save goes, the paths the path policy
// refuses, a save -> rename -> load round trip, loads that fail and keep
// the running project, and the numbering of new screens and fields.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/config/startup.h"
#include "foundation/nkx/jpath.h"
#include "project/field.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "project_api.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiReply;
using test::EngineSandbox;
using test::ProjectApi;

// Parses the text as JSON. A failure is recorded together with the text, and j is still returned,
// so the caller's comparison also fails and shows it.
json parsed(const std::string& text)
{
    json j;
    EXPECT_TRUE(nkx::jpath::parse(text, j)) << text;
    return j;
}

// The running project's "path" value, or "" when it has none. It is read under the render lock
// through withProject.
std::string projectPath(ProjectApi& api)
{
    return api.withProject([](Project& p) { return nkx::jpath::getString(p.values(), "path", ""); });
}

// The project's saved flag, read under the render lock.
bool projectSaved(ProjectApi& api)
{
    return api.withProject([](Project& p) { return p.saved; });
}

// Loads a saved project file and returns its values.path. The two markers tell an unloadable file
// apart from a document without a path, and neither can equal a real path in these cases.
std::string fileHolding(const fs::path& file)
{
    json doc;
    if (!nkx::jpath::loadFile(doc, file))
        return "<unreadable>";
    return nkx::jpath::getString(doc, "values.path", "<no path>");
}

TEST(ProjectFiles, WhereASaveGoes)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const fs::path work = api.e.workFolder;
    const fs::path videos = api.e.videosFolder;
    struct Case {
        const char* name;
        std::string path;
        fs::path file;
    };
    // All cases run in order on one project. Each save writes the path the project held before, so
    // reordering changes every expectation. For example, the second case writes work/show.zpp
    // holding work/default.zpp.
    const Case cases[] = {
        {"no path: default.zpp in the work folder", "", work / "default.zpp"},
        {"a bare file name in the work folder", "show.zpp", work / "show.zpp"},
        {"no extension is added", "plain", work / "plain"},
        {"a path variable", "$[documents]/doc.zpp", api.e.documentsFolder / "doc.zpp"},
        {"a folder ending in a separator", videos.string() + "/", videos / "default.zpp"},
        {"backslashes separate too", videos.string() + "\\sub.zpp", videos / "sub.zpp"},
        {"an absolute file path", (videos / "v.zpp").string(), videos / "v.zpp"},
    };
    // Starts empty because the fresh project has no path, so the first save's file and reply carry
    // "".
    std::string previous;
    for (const Case& c : cases) {
        const ApiReply r = api.act({{"req", "project.save"}, {"path", c.path}});
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_EQ(r.type, "application/json") << c.name;
        // The reply and the file carry the path the project had before.
        EXPECT_EQ(nkx::jpath::getString(parsed(r.body), "values.path", "?"), previous) << c.name;
        EXPECT_EQ(fileHolding(c.file), previous) << c.name;
        // After the save, both the object and the tree report the resolved file, not the path as
        // sent.
        EXPECT_EQ(projectPath(api), c.file.string()) << c.name;
        EXPECT_EQ(nkx::jpath::getString(api.tree(), "values.path", ""), c.file.string()) << c.name;
        previous = c.file.string();
    }
    EXPECT_TRUE(projectSaved(api));
    EXPECT_TRUE(api.box.logged("[BEGIN] project::save()"));
}

TEST(ProjectFiles, PathsThePolicyRefuses)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const fs::path work = api.e.workFolder;
    // "outside" lies under the sandbox root but outside every folder the engine serves. The link
    // in Videos points there, and folder.zpp is a directory with a project file's name.
    const fs::path outside = api.box.root / "outside";
    fs::create_directories(outside);
    EngineSandbox::writeFile(outside / "elsewhere.zpp", R"({"values": {}})");
    fs::create_symlink(outside / "elsewhere.zpp", api.e.videosFolder / "link.zpp");
    fs::create_directories(api.e.videosFolder / "folder.zpp");

    struct Case {
        const char* name;
        const char* req;
        std::string path;
        int status;
        const char* message;
    };
    // Every refusal is 401 with a JSON message. A refused load reads "Project file not found" even
    // when the file exists at its target, as elsewhere.zpp does. The "way up" path resolves back
    // into Videos and is still refused.
    const Case cases[] = {
        {"save outside every root", "project.save", (outside / "x.zpp").string(), 401, "Cannot save project"},
        {"save into the configuration", "project.save", (work / "config" / "x.zpp").string(), 401,
         "Cannot save project"},
        {"save over the uid counter", "project.save", "uid.bin", 401, "Cannot save project"},
        {"save with a way up", "project.save", (api.e.videosFolder / ".." / "Videos" / "x.zpp").string(), 401,
         "Cannot save project"},
        {"save through a symbolic link", "project.save", (api.e.videosFolder / "link.zpp").string(), 401,
         "Cannot save project"},
        {"save over a folder", "project.save", (api.e.videosFolder / "folder.zpp").string(), 401,
         "Cannot save project"},
        {"save into a missing folder", "project.save", (api.e.videosFolder / "none" / "x.zpp").string(), 401,
         "Cannot save project"},
        {"save to a control byte", "project.save", "bad\x01name.zpp", 401, "Cannot save project"},
        {"load outside every root", "project.load", (outside / "elsewhere.zpp").string(), 401,
         "Project file not found"},
        {"load through a link out of the roots", "project.load", (api.e.videosFolder / "link.zpp").string(), 401,
         "Project file not found"},
        {"load a relative path", "project.load", "../outside/elsewhere.zpp", 401, "Project file not found"},
    };
    for (const Case& c : cases) {
        const ApiReply r = api.act({{"req", c.req}, {"path", c.path}});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(parsed(r.body), json({{"message", c.message}})) << c.name;
        EXPECT_EQ(r.type, "application/json") << c.name;
    }
    // After all eleven refusals, nothing has changed: no path, no saved flag, no new files, the
    // link's target intact and the folder still a folder.
    EXPECT_EQ(projectPath(api), "") << "a refused save changes no path";
    EXPECT_FALSE(projectSaved(api)) << "nor marks the project saved";
    EXPECT_FALSE(fs::exists(outside / "x.zpp"));
    EXPECT_FALSE(fs::exists(work / "config" / "x.zpp"));
    EXPECT_EQ(EngineSandbox::readFile(outside / "elsewhere.zpp"), R"({"values": {}})");
    EXPECT_TRUE(fs::is_directory(api.e.videosFolder / "folder.zpp"));
}

TEST(ProjectFiles, SaveRenameLoadRoundTrip)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const fs::path videos = api.e.videosFolder;
    // This uid is checked after the load to show that loaded objects keep their uids.
    const std::uint64_t tl = api.addComposition();
    ASSERT_NE(tl, 0u);
    ASSERT_EQ(api.act({{"req", "project.save"}, {"path", (videos / "first.zpp").string()}}).status, 200);
    ASSERT_TRUE(fs::exists(videos / "first.zpp"));

    // A name without extension gets ".zpp", in the project's folder; the old
    // file goes once the new one is written.
    ApiReply r = api.act({{"req", "project.rename"}, {"newname", "second"}});
    // Like a save, the rename reply carries the path from before the rename.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(nkx::jpath::getString(parsed(r.body), "values.path", ""), (videos / "first.zpp").string());
    EXPECT_TRUE(fs::exists(videos / "second.zpp"));
    EXPECT_FALSE(fs::exists(videos / "first.zpp"));
    EXPECT_EQ(projectPath(api), (videos / "second.zpp").string());
    EXPECT_TRUE(api.box.logged("rename to second"));

    // Any extension is kept; a file of that name is overwritten.
    EngineSandbox::writeFile(videos / "third.show", "old");
    // "third.show" keeps its extension and replaces the existing file's "old" content. The
    // previous file, second.zpp, is removed.
    ASSERT_EQ(api.act({{"req", "project.rename"}, {"newname", "third.show"}}).status, 200);
    EXPECT_NE(EngineSandbox::readFile(videos / "third.show"), "old");
    EXPECT_FALSE(fs::exists(videos / "second.zpp"));

    // Changes after the save are gone after the load.
    api.addComposition();
    // The composition added after the rename is not in third.show, so the load drops it.
    r = api.act({{"req", "project.load"}, {"path", (videos / "third.show").string()}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.type, "application/json");
    // The load's reply is the file's own JSON.
    EXPECT_EQ(parsed(r.body), parsed(EngineSandbox::readFile(videos / "third.show")));
    const json tree = api.tree();
    EXPECT_EQ(nkx::jpath::getString(tree, "values.path", ""), (videos / "third.show").string());
    std::vector<std::string> names;
    for (const json& e : tree["elements"])
        names.push_back(e.value("_varname", ""));
    // The loaded tree holds only what was saved: the default screen and field and comp1, with no
    // second composition.
    EXPECT_EQ(names, (std::vector<std::string>{"system", "screen1", "field1", "comp1"}));
    EXPECT_EQ(api.where(tl).first, "comp1") << "loaded objects keep their uids";
    EXPECT_TRUE(api.box.logged("[END  ] project::load()"));
    // The trash count is read under the render lock through withProject. The lambda ignores the
    // project it is given.
    EXPECT_EQ(api.withProject([&](Project&) { return api.e.findChild("trash")->children().size(); }), 1u)
        << "the replaced project waits in the trash";
}

TEST(ProjectFiles, RenameRefusalsAndWhatItNeverRemoves)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const fs::path work = api.e.workFolder;

    // A project never saved: the new name in the work folder, nothing removed.
    ASSERT_EQ(api.act({{"req", "project.rename"}, {"newname", "fresh"}}).status, 200);
    // For a project never saved, the name resolves in the work folder, gets ".zpp", and no old
    // file is removed.
    EXPECT_TRUE(fs::exists(work / "fresh.zpp"));
    EXPECT_EQ(projectPath(api), (work / "fresh.zpp").string());

    struct Case {
        const char* name;
        json newname;
        int status;
        const char* body;
    };
    // An empty or absent name gets 401 with an empty body. Names with a folder part, an absolute
    // path or ".." get the save refusal message.
    const Case cases[] = {
        {"empty", "", 401, ""},
        {"absent", nullptr, 401, ""},
        {"a folder part", "sub/name", 401, R"({"message":"Cannot save project"})"},
        {"a backslash folder part", "sub\\name", 401, R"({"message":"Cannot save project"})"},
        {"an absolute path", (api.box.root / "outside.zpp").string(), 401, R"({"message":"Cannot save project"})"},
        {"the way up", "..", 401, R"({"message":"Cannot save project"})"},
    };
    for (const Case& c : cases) {
        json body = {{"req", "project.rename"}};
        // A null newname stands for an absent key, so the body then holds only "req".
        if (!c.newname.is_null())
            body["newname"] = c.newname;
        const ApiReply r = api.act(body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    EXPECT_EQ(projectPath(api), (work / "fresh.zpp").string()) << "a refused rename changes nothing";
    EXPECT_TRUE(fs::exists(work / "fresh.zpp"));
    EXPECT_FALSE(fs::exists(api.box.root / "outside.zpp"));

    // An old path that names the player's own state, or a link, is never
    // removed, though the new file is written.
    struct Old {
        const char* name;
        fs::path path;
    };
    EngineSandbox::writeFile(api.box.root / "target.zpp", "keep");
    fs::create_symlink(api.box.root / "target.zpp", work / "link.zpp");
    // Each case sets the project's path directly, under the lock, to a file the rename must not
    // remove. The files are named renamed1 and renamed2 in turn.
    const Old olds[] = {{"the uid counter", work / "uid.bin"}, {"a symbolic link", work / "link.zpp"}};
    int n = 0;
    for (const Old& o : olds) {
        api.withProject([&](Project& p) { return nkx::jpath::set(p.values(), "path", o.path.string()); });
        const std::string name = fmt::format("renamed{}", ++n);
        ASSERT_EQ(api.act({{"req", "project.rename"}, {"newname", name}}).status, 200) << o.name;
        EXPECT_TRUE(fs::exists(work / (name + ".zpp"))) << o.name;
        // symlink_status checks the link itself, not its target, so a removed link would fail here
        // even though target.zpp would remain.
        EXPECT_TRUE(fs::exists(fs::symlink_status(o.path))) << o.name;
    }
    // The link's target also keeps its content.
    EXPECT_EQ(EngineSandbox::readFile(api.box.root / "target.zpp"), "keep");
}

TEST(ProjectFiles, LoadFailuresKeepTheRunningProject)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const std::uint64_t tl = api.addComposition();
    const fs::path work = api.e.workFolder;
    EngineSandbox::writeFile(work / "broken.zpp", "{ not json");
    EngineSandbox::writeFile(work / "array.zpp", "[1, 2]");
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    };
    // Missing files, including "" with no default.zpp, give "Project file not found". A file that
    // exists but is not a JSON object, or is a folder, gives "Cannot open project".
    const Case cases[] = {
        {"a missing file", "missing.zpp", "Project file not found"},
        {"no file and no path: no default.zpp", "", "Project file not found"},
        {"a file that is not JSON", "broken.zpp", "Cannot open project"},
        {"a document that is no object", "array.zpp", "Cannot open project"},
        {"a folder", work.string() + "/autosave", "Cannot open project"},
    };
    // The folder case needs autosave to exist before the loop runs.
    fs::create_directories(work / "autosave");
    for (const Case& c : cases) {
        const ApiReply r = api.act({{"req", "project.load"}, {"path", c.path}});
        EXPECT_EQ(r.status, 401) << c.name;
        EXPECT_EQ(parsed(r.body), json({{"message", c.message}})) << c.name;
        // After each failure, the composition is still under the running project.
        EXPECT_EQ(api.where(tl).second, "project") << c.name;
    }
    // No failed load sent a project to the trash.
    EXPECT_TRUE(api.withProject([&](Project&) { return api.e.findChild("trash")->children().empty(); }));
}

TEST(ProjectFiles, LoadOfTheStartUpProjectAsksForTheStartUp)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const fs::path show = api.e.documentsFolder / "show.zpp";
    const std::uint64_t tl = api.addComposition();
    ASSERT_EQ(api.act({{"req", "project.save"}, {"path", "$[documents]/show.zpp"}}).status, 200);
    // In show mode the start-up opens the configured project.
    {
      std::lock_guard lock(api.e.renderLock);  // the GL thread reads them for the status
      // The start-up configuration names the same file that is loaded next, in show mode.
      // "start-fresh" is set to show that the start-up still loads that file.
      ASSERT_TRUE(getConfig(&api.e)->getStartup()->setValues({{"project", "$[documents]/show.zpp"}, {"show-mode", true}}));
      api.e.startupArgs = {{"start-fresh", true}};
    }

    // Loading the configured start-up project replies with the file's JSON, but the running
    // project goes to the trash and a start-up is requested instead of the tree being rebuilt
    // here.
    const ApiReply r = api.act({{"req", "project.load"}, {"path", show.string()}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(parsed(r.body), parsed(EngineSandbox::readFile(show)));
    {
        std::lock_guard lock(api.e.renderLock);
        EXPECT_EQ(api.e.findChild("project"), nullptr) << "the running project went to the trash";
    }
    // The main loop's next turn runs the start-up processing.
    ASSERT_TRUE(api.e.startupRequested.exchange(false));
    api.e.processStartup();
    EXPECT_TRUE(api.box.logged("[BEGIN] processStartup()"));
    EXPECT_TRUE(api.box.logged(fmt::format("Project path = [{}]", show.string())));
    // The composition saved in show.zpp is back under a project, so the start-up loaded the file
    // despite "start-fresh".
    EXPECT_EQ(api.where(tl).second, "project") << "the start-up loaded the file, not a fresh project";
    std::lock_guard lock(api.e.renderLock);
    // Start-up processing clears startupArgs.
    EXPECT_TRUE(api.e.startupArgs.is_null());
}

TEST(ProjectFiles, NewProject)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const std::uint64_t tl = api.addComposition();
    const ApiReply r = api.act({{"req", "project.new"}});
    EXPECT_EQ(r.status, 200);
    // A new project replies with an empty body, yet still with the JSON content type.
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.type, "application/json");
    // The old composition is no longer found in the project that is now running.
    EXPECT_TRUE(api.withProject([&](Project& p) { return p.findByUid(tl) == nullptr; }));
    EXPECT_EQ(api.withProject([&](Project&) { return api.e.findChild("trash")->children().size(); }), 1u);
    const json tree = api.tree();
    std::vector<std::string> names;
    for (const json& e : tree["elements"])
        names.push_back(e.value("_varname", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"system", "screen1", "field1"}));
    EXPECT_TRUE(api.box.logged("[END  ] project::new()"));
}

TEST(ProjectFiles, ScreensAndFields)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const std::uint64_t tl = api.addComposition();

    // The default screen and field took the number 1.
    for (int n : {2, 3}) {
        const ApiReply r = api.act({{"req", "screens.add"}});
        ASSERT_EQ(r.status, 200);
        const json screen = parsed(r.body);
        EXPECT_EQ(screen.value("_varname", ""), fmt::format("screen{}", n));
        EXPECT_EQ(nkx::jpath::getString(screen, "values.name", ""), fmt::format("Screen #{}", n));
        const std::string field = fmt::format("field{}", n);
        const json fv = api.withProject([&](Project& p) { return p.findByPath(field)->values(); });
        EXPECT_EQ(fv.value("name", ""), fmt::format("Field #{}", n));
        EXPECT_EQ(fv.value("screen", ""), fmt::format("$[screens]/screen{}", n));
    }
    const std::uint64_t screen2 = api.withProject([](Project& p) { return p.findByPath("screen2")->uid(); });
    const std::uint64_t screen3 = api.withProject([](Project& p) { return p.findByPath("screen3")->uid(); });

    struct Case {
        const char* name;
        json screenUid;
        const char* screen;
    };
    // fields.add binds to the screen named by screen-uid only when that uid is a screen. A
    // timeline, an unknown uid or no uid all fall back to screen1.
    const Case cases[] = {
        {"on the screen named", screen3, "$[screens]/screen3"},
        {"a timeline is no screen: the first screen", tl, "$[screens]/screen1"},
        {"no such uid: the first screen", 987654321, "$[screens]/screen1"},
        {"no uid: the first screen", nullptr, "$[screens]/screen1"},
    };
    // Fields 1 to 3 already exist, so the fields added here are numbered from 4.
    int m = 4;
    for (const Case& c : cases) {
        json body = {{"req", "fields.add"}};
        if (!c.screenUid.is_null())
            body["screen-uid"] = c.screenUid;
        const ApiReply r = api.act(body);
        ASSERT_EQ(r.status, 200) << c.name;
        const json field = parsed(r.body);
        EXPECT_EQ(field.value("_varname", ""), fmt::format("field{}", m++)) << c.name;
        EXPECT_EQ(nkx::jpath::getString(field, "values.name", ""), "New Field") << c.name;
        EXPECT_EQ(nkx::jpath::getString(field, "values.screen", ""), c.screen) << c.name;
    }
    const std::uint64_t field4 = api.withProject([](Project& p) { return p.findByPath("field4")->uid(); });

    struct Delete {
        const char* name;
        const char* req;
        std::uint64_t uid;
        int status;
    };
    // The cases run in order: a uid of the wrong kind gives 400, and deleting field4 a second time
    // gives 400 because it is now in the trash.
    const Delete deletes[] = {
        {"screens.delete of a field", "screens.delete", field4, 400},
        {"fields.delete of a screen", "fields.delete", screen2, 400},
        {"screens.delete of a timeline", "screens.delete", tl, 400},
        {"screens.delete", "screens.delete", screen2, 200},
        {"fields.delete", "fields.delete", field4, 200},
        {"again: in the trash now", "fields.delete", field4, 400},
    };
    for (const Delete& d : deletes)
        EXPECT_EQ(api.act({{"req", d.req}, {"uid", d.uid}}).status, d.status) << d.name;
    EXPECT_EQ(api.where(screen2).second, "trash");
    EXPECT_EQ(api.where(field4).second, "trash");
    // Deleting screen2 leaves field2's screen reference unchanged.
    EXPECT_EQ(api.values(api.withProject([](Project& p) { return p.findByPath("field2")->uid(); })).value("screen", ""),
              "$[screens]/screen2")
        << "a field keeps naming a deleted screen";
    EXPECT_TRUE(api.box.logged(fmt::format("Screen> Delete {}", screen2)));
    EXPECT_TRUE(api.box.logged(fmt::format("Screen Field> Delete {}", field4)));

    // Without screens a new field keeps its default screen.
    api.withProject([](Project& p) {
        for (auto* s : p.getChildren<project::Screen>())
            p.takeChild(s);
        return true;
    });
    // With no screen to fall back on, the new field's screen value is "".
    const ApiReply r = api.act({{"req", "fields.add"}});
    EXPECT_EQ(nkx::jpath::getString(parsed(r.body), "values.screen", "?"), "");
}

} // namespace
} // namespace corvane
