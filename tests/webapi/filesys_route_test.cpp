// The file browser route against an Engine serving its web API on
// loopback: a real folder inside Videos listed with every option and
// filter, the virtual folders of the home page, the targets, the displays
// and the project, and folders outside the allowed roots left unlisted.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "project_player.h"
#include "support/engine_sandbox.h"
#include "target_api.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiReply;
using test::EngineSandbox;
using test::parsed;
using test::TargetApi;

// "name" of each entry of "dir", in order; empty without "dir".
std::vector<std::string> names(const json& folder)
{
    std::vector<std::string> out;
    if (folder.contains("dir"))
        for (const json& e : folder["dir"])
            out.push_back(e.value("name", ""));
    return out;
}

// Each test gets a fresh TargetApi. browse() checks the status and JSON content type with
// non-fatal EXPECTs, so one bad query in a table does not stop the rest.
class FilesysRoute : public ::testing::Test {
protected:
    json browse(const std::string& query)
    {
        const ApiReply r = api.get("op/filesys?" + query);
        EXPECT_EQ(r.status, 200) << query;
        EXPECT_EQ(r.type, "application/json") << query;
        return parsed(r.body);
    }

    TargetApi api;
};

TEST_F(FilesysRoute, RealFolderTable)
{
    ASSERT_TRUE(api.started);
    // ".cv", "$x", "$skip.mov" and both symlinks appear in no expected list below, while ".hidden"
    // and ".dot.mov" do. So names starting with '$', the ".cv" folder and symlinks are left out,
    // but other dot-names are listed.
    const fs::path show = api.e.videosFolder / "Show";
    for (const char* d : {".cv", "$x", ".hidden", "Sub", "alpha"})
        fs::create_directories(show / d);
    EngineSandbox::writeFile(show / "A.MP4", "1234");
    EngineSandbox::writeFile(show / "b.zwf", "z");
    EngineSandbox::writeFile(show / "c.txt", "");
    EngineSandbox::writeFile(show / "$skip.mov", "");
    EngineSandbox::writeFile(show / ".dot.mov", "");
    fs::create_symlink(show / "A.MP4", show / "link.mp4");
    fs::create_directory_symlink(show / "Sub", show / "linked-dir");
    fs::permissions(show / "c.txt", fs::perms::owner_write, fs::perm_options::remove);

    const std::string base = "path=" + show.string();
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> names;
    };
    // Folders come before files, each group sorted ignoring case ("alpha" before "Sub", "A.MP4"
    // before "b.zwf"). "files" and "folders" must match exactly, so "recursive" or "Files;folder"
    // lists nothing. Filters apply to files only and are split on ';', skipping empty pieces and
    // ignoring case.
    const Case cases[] = {
        {"all, folders first, sorted ignoring case", base,
         {".hidden", "alpha", "Sub", ".dot.mov", "A.MP4", "b.zwf", "c.txt"}},
        {"folders only", base + "&opt=folders", {".hidden", "alpha", "Sub"}},
        {"files only", base + "&opt=files", {".dot.mov", "A.MP4", "b.zwf", "c.txt"}},
        {"neither word", base + "&opt=recursive", {}},
        {"words compare exactly", base + "&opt=Files;folder", {}},
        {"a lower-case filter takes capitals", base + "&filter=mp4", {".hidden", "alpha", "Sub", "A.MP4"}},
        {"filters in any case, empty pieces ignored", base + "&opt=files&filter=;ZWF;;txt", {"b.zwf", "c.txt"}},
        {"a filter that matches nothing", base + "&opt=files&filter=wav", {}},
    };
    for (const Case& c : cases) {
        const json j = browse(c.query);
        EXPECT_EQ(names(j), c.names) << c.name;
        // An empty listing has no "dir" key at all, rather than an empty array.
        EXPECT_EQ(j.contains("dir"), !c.names.empty()) << c.name;
    }

    const json all = browse(base);
    EXPECT_EQ(all["name"], "Show");
    EXPECT_EQ(all["path"], show.string());
    EXPECT_EQ(all["type"], "folder");
    // The folder itself has uid 1 and its subfolders take 2, 3, 4 in listing order. Files have uid
    // 0.
    EXPECT_EQ(all["uid"], 1);
    const json& dir = all["dir"];
    EXPECT_EQ(dir[0], (json{{"name", ".hidden"}, {"path", (show / ".hidden").string()}, {"type", "folder"},
                            {"os_attr", 0x12}, {"uid", 2}}));
    EXPECT_EQ(dir[2]["uid"], 4);
    // "ext" is lower-cased from "A.MP4" to ".mp4". The "size" of 4 matches the four bytes written.
    EXPECT_EQ(dir[4], (json{{"name", "A.MP4"}, {"path", (show / "A.MP4").string()}, {"type", "file"}, {"ext", ".mp4"},
                            {"size", 4}, {"thumbnail", ""}, {"icon", ""}, {"uid", 0}, {"dropzone", "media"},
                            {"duration", 30}, {"os_attr", 0x20}}));
    // A .zwf file gets its own icon and no dropzone.
    EXPECT_EQ(dir[5]["icon"], "file-zwf");
    EXPECT_EQ(dir[5]["dropzone"], "");
    EXPECT_EQ(dir[6]["os_attr"], 0x21) << "read-only";
    EXPECT_EQ(dir[3]["os_attr"], 0x22) << "hidden";

    // '\\' and '/' name the same folder; replies write '/'.
    std::string backslashed = show.string();
    for (char& ch : backslashed)
        if (ch == '/')
            ch = '\\';
    EXPECT_EQ(browse("path=" + backslashed), all);

    // $[videos] is expanded; the reply keeps the path it was given.
    const json viaVariable = browse("path=$[videos]/Show&opt=files");
    EXPECT_EQ(viaVariable["path"], "$[videos]/Show");
    EXPECT_EQ(names(viaVariable), (std::vector<std::string>{".dot.mov", "A.MP4", "b.zwf", "c.txt"}));

    // $[targets] lists the calibration files only, whatever the filter.
    EngineSandbox::writeFile(api.e.workFolder / "target" / "wall.zwf", "w");
    EngineSandbox::writeFile(api.e.workFolder / "target" / "clip.mov", "m");
    EXPECT_EQ(names(browse("path=$[targets]&filter=mov;mp4")), (std::vector<std::string>{"wall.zwf"}));
}

// Every refused or unresolvable path still answers 200 with a folder object and no listing, rather
// than an error status.
TEST_F(FilesysRoute, ConfinementTable)
{
    ASSERT_TRUE(api.started);
    const fs::path outside = api.box.root / "outside";
    fs::create_directories(outside / "inner");
    fs::create_directory_symlink(outside, api.e.videosFolder / "escape");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"outside every root", outside.string()},
        {"a symlink out of a root", (api.e.videosFolder / "escape").string()},
        {"a dot-dot out of a root", (api.e.videosFolder / ".." / "outside").string()},
        {"relative", "outside"},
        {"missing", (api.e.videosFolder / "gone").string()},
        {"an unknown variable", "$[nothing]"},
        {"a screen that does not exist", "$[screens]/nothing"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const json j = browse("path=" + c.path);
        EXPECT_FALSE(j.contains("dir")) << c.name << ": " << j.dump();
        EXPECT_EQ(j["type"], "folder") << c.name;
    }
    // With an empty path, the reply has exactly these four keys.
    EXPECT_EQ(browse("path="), (json{{"name", ""}, {"path", ""}, {"type", "folder"}, {"uid", 1}}));
}

TEST_F(FilesysRoute, VirtualFolders)
{
    ASSERT_TRUE(api.started);
    json j = browse("path=$[home]");
    EXPECT_EQ(j["name"], "$[home]");
    // Home starts with four fixed entries (Corvane at index 0, Audios at index 3), followed by the
    // drives.
    ASSERT_GE(j["dir"].size(), 5u);
    EXPECT_EQ(j["dir"][0], (json{{"name", "Corvane"}, {"path", "$[corvane]"}, {"type", "folder"},
                                 {"icon", "folder-corvane"}, {"uid", 1}}));
    EXPECT_EQ(names(j).at(3), "Audios");
    // Then the allowed roots as drives, numbered on from the folder's 1.
    const json drives = browse("path=$[drives]");
    // Home repeats the $[drives] listing entry for entry. Drive uids start at 2, and each drive's
    // name equals its path.
    ASSERT_EQ(j["dir"].size(), 4 + drives["dir"].size());
    for (size_t i = 0; i < drives["dir"].size(); ++i) {
        const json& d = j["dir"][4 + i];
        EXPECT_EQ(d, drives["dir"][i]);
        EXPECT_EQ(d["uid"], 2 + i);
        EXPECT_EQ(d["icon"], "drive");
        EXPECT_EQ(d["name"], d["path"]);
    }
    // The first drive is the canonical work folder with a trailing '/'.
    EXPECT_EQ(drives["dir"][0]["path"], fs::canonical(api.e.workFolder).string() + "/");
    EXPECT_EQ(browse("path=$[drives]")["dir"], drives["dir"]);

    j = browse("path=$[home_targets]");
    EXPECT_EQ(j["name"], "Targets");
    EXPECT_EQ(names(j), (std::vector<std::string>{"Calibrations", "Systems", "Screens", "Fields"}));
    EXPECT_EQ(j["dir"][2]["path"], "$[screens]");

    // Screens and fields carry their object uids; a screen by name is its
    // entry alone.
    ASSERT_EQ(api.act({{"req", "screens.add"}}).status, 200);
    const std::uint64_t screen2 = api.withProject([](Project& p) { return p.findByPath("screen2")->uid(); });
    api.withProject([](Project& p) {
        // The screen's "ui_color" value shows up as "color" in its listing entry.
        nkx::jpath::set(p.findByPath("screen2")->values(), "ui_color", "#ff0000");
        return true;
    });
    j = browse("path=$[screens]");
    EXPECT_EQ(names(j), (std::vector<std::string>{"screen1", "screen2"}));
    EXPECT_EQ(j["dir"][1], (json{{"name", "screen2"}, {"path", "$[screens]/screen2"}, {"type", "file"},
                                 {"display-name", "Screen #2 (screen2)"}, {"subtype", "screen"}, {"thumbnail", ""},
                                 {"icon", "file-screens"}, {"dropzone", "dropzone_screens"}, {"uid", screen2},
                                 {"color", "#ff0000"}}));
    // A single screen named by path, with either '/' or '\\', returns its listing entry without
    // "color".
    json itself = j["dir"][1];
    itself.erase("color");
    EXPECT_EQ(browse("path=$[screens]/screen2"), itself);
    EXPECT_EQ(browse("path=$[screens]\\screen2"), itself);
    j = browse("path=$[fields]");
    EXPECT_EQ(names(j), (std::vector<std::string>{"field1", "field2"}));
    EXPECT_EQ(j["dir"][0]["path"], "$[fields]/field1");
    EXPECT_EQ(j["dir"][0]["dropzone"], "dropzone_fields");
    j = browse("path=$[systems]");
    // A system entry has an empty path.
    ASSERT_EQ(j["dir"].size(), 1u) << j.dump();
    EXPECT_EQ(j["dir"][0]["path"], "") << "a system has no path";
    EXPECT_EQ(j["dir"][0]["subtype"], "system");
    EXPECT_EQ(j["dir"][0]["icon"], "file-systems");

    // Custom targets, in set and target order.
    for (const char* name : {"wall", "floor"})
        ASSERT_EQ(api.post("target", json{{"req", "custom-target.add"},
                                          {"values", {{"name", name}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}}
                                         .dump())
                      .status,
                  200);
    j = browse("path=$[custom_targets]");
    // Listing order follows the add order. The path has the form
    // "$[custom_target]/<name>.cct/<name>", the rectangle uses the keys x, y, w and h, and the
    // second target gets uid 3 after the folder's 1.
    EXPECT_EQ(names(j), (std::vector<std::string>{"wall", "floor"}));
    EXPECT_EQ(j["dir"][1], (json{{"name", "floor"}, {"path", "$[custom_target]/floor.cct/floor"}, {"type", "file"},
                                 {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"thumbnail", ""},
                                 {"icon", "file-custom-target"}, {"dropzone", "target"}, {"uid", 3}}));

    // No live handler here: no live feeds.
    j = browse("path=$[live_feeds]");
    EXPECT_EQ(j["name"], "Live Feeds");
    EXPECT_FALSE(j.contains("dir"));
}

TEST_F(FilesysRoute, TwoDisplays)
{
    ASSERT_TRUE(api.started);
    // The display list reads these when there is no X display.
    const char* display = ::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    ::setenv("CORVANE_DISPLAYS", "0,0,1920,1080;1920,0,1280,720", 1);
    const json j = browse("path=$[zsys]");
    ::unsetenv("CORVANE_DISPLAYS");
    if (display != nullptr)
        ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(names(j), (std::vector<std::string>{"DISPLAY1", "DISPLAY2"}));
    // The displays are named DISPLAY1 and DISPLAY2 in the order of the variable's rectangles, and
    // each path carries its rectangle with a trailing comma.
    EXPECT_EQ(j["dir"][1], (json{{"name", "DISPLAY2"}, {"path", "$[zsys]/[display]/DISPLAY2/1920,0,1280,720,"},
                                 {"type", "file"}, {"thumbnail", ""}, {"icon", "sys-display"}, {"dropzone", "target"},
                                 {"uid", 3}}));
    // The path opens as the display region it names.
    const json form = parsed(api.get("data?type=osFile&values&path=" + j["dir"][1]["path"].get<std::string>()).body);
    EXPECT_EQ(form["values"]["width"], 1280);
}

} // namespace
} // namespace corvane
