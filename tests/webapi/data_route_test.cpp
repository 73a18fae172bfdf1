// The data route against an Engine serving its web API on loopback: objects
// read by uid and path, values written and refused, a configuration saved
// through "!save", and the inspector forms of files, folders and output
// targets, with paths outside the allowed roots answered as missing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/jpath.h"
#include "project/cue_list.h"
#include "project/timeline.h"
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

// Checks which address each query resolves to and which top-level keys each flag adds, with
// unknown types answered as a literal "null".
TEST(DataRoute, ObjectReadTable)
{
    TargetApi api;
    ASSERT_TRUE(api.started);
    // A cue list under "comp1"; its uid is the address for the uid cases.
    const std::uint64_t list = api.make<project::CueList>(0, "comp1");
    json engineValues;
    {
        std::lock_guard lock(api.e.renderLock);
        engineValues = api.e.getValues();
    }

    struct Case {
        std::string name;
        std::string query;
        int status;
        std::string body; // exact body, or "" to check keys
        // The exact key set: the size is compared too, so any extra key fails the case.
        std::vector<std::string> keys;
    };
    // A uid must parse completely as a number and must not be 0. A uid is tried before a path.
    // With no flag, or with an unknown or absent type, the reply is 200 with the body "null", not
    // an error.
    const Case cases[] = {
        {"no address: the Engine", "type=corObj&values", 200, "", {"values"}},
        {"uid 0 names nothing", "type=corObj&uid=0&values", 404, "", {}},
        {"a uid that is no number", "type=corObj&uid=abc&values", 404, "", {}},
        {"a uid with trailing text", fmt::format("type=corObj&uid={}x&values", list), 404, "", {}},
        {"the uid wins over the path", fmt::format("type=corObj&uid={}&path=nothing&layout&values", list), 200, "",
         {"layout", "values"}},
        {"a dotted path", "type=corObj&path=comm.info-handler&tree", 200, "", {"tree"}},
        {"no flag", "type=corObj&path=comm", 200, "null", {}},
        {"a path that names nothing", "type=corObj&path=comm.nothing&values", 404, "", {}},
        {"another type", "type=thing&values", 200, "null", {}},
        {"no type", "values", 200, "null", {}},
    };
    for (const Case& c : cases) {
        const ApiReply r = api.get("data?" + c.query);
        EXPECT_EQ(r.status, c.status) << c.name;
        // Non-200 replies only have their status checked.
        if (c.status != 200)
            continue;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.name;
            continue;
        }
        const json j = parsed(r.body);
        ASSERT_TRUE(j.is_object()) << c.name << ": " << r.body;
        EXPECT_EQ(j.size(), c.keys.size()) << c.name << ": " << r.body;
        for (const std::string& k : c.keys)
            EXPECT_TRUE(j.contains(k)) << c.name << ": " << k;
    }
    EXPECT_EQ(parsed(api.get("data?type=corObj&values").body)["values"], engineValues);
    // The tree form names the handler but carries no "values" key at any depth.
    const json tree = parsed(api.get("data?type=corObj&path=comm.info-handler&tree").body)["tree"];
    EXPECT_NE(tree.dump().find("info-handler"), std::string::npos) << tree.dump();
    EXPECT_EQ(tree.dump().find("\"values\""), std::string::npos) << tree.dump();
}

TEST(DataRoute, ObjectWrites)
{
    TargetApi api;
    ASSERT_TRUE(api.started);
    // Two cues with empty values each get a name from the engine. cue1's name, kept in "taken", is
    // the value that must collide when written to cue2.
    const std::uint64_t list = api.make<project::Timeline>(0, "comp1");
    const std::uint64_t cue1 = api.add({{"req", "cue.add"}, {"dest-uid", list}, {"values", json::object()}});
    const std::uint64_t cue2 = api.add({{"req", "cue.add"}, {"dest-uid", list}, {"values", json::object()}});
    ASSERT_NE(cue1, 0u);
    ASSERT_NE(cue2, 0u);
    const std::string taken = nkx::jpath::getString(api.values(cue1), "name", "");
    ASSERT_FALSE(taken.empty());

    // A refused write answers with the object's message and runs no command.
    ApiReply r = api.post("data", json{{"type", "corObj"}, {"uid", std::to_string(cue2)}, {"values", {{"name", taken}}},
                                       {"cmd", "anything"}}
                                      .dump());
    // A refused write answers 401 with the object's own message as JSON, and cue2 keeps its old
    // name.
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(parsed(r.body), (json{{"message", "Cue name already exists"}}));
    EXPECT_NE(nkx::jpath::getString(api.values(cue2), "name", ""), taken);

    // The uid may arrive as a number too; values are written.
    r = api.post("data", json{{"type", "corObj"}, {"uid", cue2}, {"values", {{"name", "Finale"}}}}.dump());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(nkx::jpath::getString(api.values(cue2), "name", ""), "Finale");

    // varname: the single-value write.
    r = api.post("data", json{{"type", "corObj"}, {"uid", std::to_string(cue2)}, {"varname", "name"},
                              {"values", taken}}
                             .dump());
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(parsed(r.body), (json{{"message", "Cue name already exists"}}));

    // "!save" on the communication settings writes their file, and the
    // command route reads the saved value back.
    const fs::path file = getConfig(&api.e)->getComm()->filePath(api.e.workFolder);
    r = api.post("data", json{{"type", "corObj"}, {"path", "config.comm"}, {"varname", "!save"},
                              {"values", {{"route-test-note", 7}}}}
                             .dump());
    EXPECT_EQ(r.status, 200) << r.body;
    json saved;
    ASSERT_TRUE(nkx::jpath::loadFile(saved, file));
    // The dump has no indentation, so the compact text "route-test-note":7 appears verbatim if the
    // key was saved.
    EXPECT_NE(saved.dump().find("\"route-test-note\":7"), std::string::npos) << saved.dump();
    // The config command reports the saved key under "comm.", showing the live settings and the
    // file agree.
    EXPECT_EQ(nkx::jpath::getInt64(parsed(api.get("cmd?req=config").body), "comm.route-test-note", 0), 7);

    struct Refusal {
        const char* name;
        std::string body;
        int status;
    };
    // An empty or unparsable body gives 400. A uid that names no object gives 404. A type other
    // than corObj gives 200 even though nothing is written.
    const Refusal refusals[] = {
        {"an empty body", "", 400},
        {"no JSON", "{type", 400},
        {"no such object", json{{"type", "corObj"}, {"uid", "99999999"}, {"values", json::object()}}.dump(), 404},
        {"another type changes nothing", json{{"type", "x"}, {"values", {{"name", "y"}}}}.dump(), 200},
    };
    for (const Refusal& c : refusals)
        EXPECT_EQ(api.post("data", c.body).status, c.status) << c.name;
}

TEST(DataRoute, FileFolderAndTargetForms)
{
    TargetApi api;
    ASSERT_TRUE(api.started);
    const fs::path videos = api.e.videosFolder;
    EngineSandbox::writeFile(videos / "clip.mov", "not really a movie");
    EngineSandbox::writeFile(videos / "song.mp3", "not really a song");
    EngineSandbox::writeFile(videos / "notes.txt", "12345");
    fs::create_directories(videos / "Sub");
    // Inside the sandbox, but not under any allowed root.
    const fs::path outside = api.box.root / "outside.mov";
    EngineSandbox::writeFile(outside, "outside");
    const std::string fifo = (videos / "pipe").string();
    // A FIFO is neither a regular file nor a folder, which the GET answers with 403.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The path is inserted into the query unencoded; the default flags ask for both the layout and
    // the values.
    const auto form = [&](const fs::path& p, const char* flags = "&layout&values") {
        return api.get(fmt::format("data?type=osFile&path={}{}", p.string(), flags));
    };
    // One string per layout widget: its label, plus "+icon" when it has an icon. For example, the
    // label "Preview" with icon "music" gives "Preview+music".
    const auto labels = [](const json& layout) {
        std::vector<std::string> out;
        for (const json& w : layout)
            out.push_back(w.value("label", "") + (w.contains("icon") ? "+" + w["icon"].get<std::string>() : ""));
        return out;
    };

    ApiReply r = form(videos / "clip.mov");
    ASSERT_EQ(r.status, 200);
    json j = parsed(r.body);
    // A movie extension gets a Preview widget with no icon, and its thumbnail value points at the
    // thumbnail command with the raw path.
    EXPECT_EQ(labels(j["layout"]), (std::vector<std::string>{"Preview", "File", "Information"}));
    EXPECT_EQ(j["values"]["path"], (videos / "clip.mov").string());
    EXPECT_EQ(j["values"]["thumbnail"], "cmd?req=thumbnail&path=" + (videos / "clip.mov").string());
    EXPECT_EQ(j["values"]["size"], 18);
    // media-info is a string even though the file is not a real movie.
    EXPECT_TRUE(j["values"]["media-info"].is_string());

    j = parsed(form(videos / "song.mp3").body);
    // An audio extension gets a Preview widget with the music icon.
    EXPECT_EQ(labels(j["layout"]), (std::vector<std::string>{"Preview+music", "File", "Information"}));
    j = parsed(form(videos / "notes.txt").body);
    // A text file has no Preview widget, yet its values still carry a "thumbnail" key.
    EXPECT_EQ(labels(j["layout"]), (std::vector<std::string>{"File", "Information"}));
    EXPECT_TRUE(j["values"].contains("thumbnail"));
    // Only "values" gives an object with that one key; no flags at all gives "null".
    EXPECT_EQ(parsed(form(videos / "notes.txt", "&values").body).size(), 1u);
    EXPECT_EQ(form(videos / "notes.txt", "").body, "null");

    j = parsed(form(videos / "Sub").body);
    // A folder gets only the Folder widget, and its values are just its path.
    EXPECT_EQ(labels(j["layout"]), (std::vector<std::string>{"Folder"}));
    EXPECT_EQ(j["values"], (json{{"path", (videos / "Sub").string()}}));

    struct Case {
        const char* name;
        std::string path;
        int status;
    };
    // An empty path gives 400 and the FIFO gives 403. Missing, outside, relative and
    // unknown-handler paths all give 404.
    const Case cases[] = {
        {"empty path", "", 400},
        {"neither file nor folder", fifo, 403},
        {"no file and no target path", (videos / "gone.mov").string(), 404},
        {"outside the allowed roots", outside.string(), 404},
        {"relative", "clip.mov", 404},
        {"a target path of no handler", "$[warp]/a/b", 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api.get("data?type=osFile&values&path=" + c.path).status, c.status) << c.name;
        // A POST answers as the GET does, except that the FIFO's 403 becomes 404.
        EXPECT_EQ(api.post("data", json{{"type", "osFile"}, {"path", c.path}, {"values", {{"x", 1}}}}.dump()).status,
                  c.status == 403 ? 404 : c.status)
            << c.name;
    }
    // POST of an existing file or folder changes nothing and answers OK.
    EXPECT_EQ(api.post("data", json{{"type", "osFile"}, {"path", (videos / "Sub").string()}}.dump()).status, 200);

    // A display region: the rectangle of its path, through a target made
    // for the reply only.
    const size_t before = api.zsysChildren();
    // The path is display name, then "x,y,w,h," with a trailing comma. Here 1920,0,1280,720
    // becomes x 1920, y 0, width 1280, height 720, and "path" is the display name alone.
    r = api.get("data?type=osFile&layout&values&path=$[zsys]/[display]/DISPLAY2/1920,0,1280,720,");
    ASSERT_EQ(r.status, 200);
    j = parsed(r.body);
    EXPECT_EQ(labels(j["layout"]), (std::vector<std::string>{"File", "X Offset", "Y Offset", "Width", "Height"}));
    EXPECT_EQ(j["values"], (json{{"path", "DISPLAY2"}, {"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 720}}));
    // A custom target that no set holds opens without an output.
    j = parsed(api.get("data?type=osFile&values&path=$[custom_target]/none.cct/none").body);
    EXPECT_EQ(j["values"], (json{{"path", "none"}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}));
    EXPECT_EQ(api.zsysChildren(), before);
}

} // namespace
} // namespace corvane
