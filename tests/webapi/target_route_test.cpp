// The target route against an Engine serving its web API on loopback: a
// custom target added, listed, opened as an output target, inspected and
// moved through the data route, with its set file rewritten; duplicate and
// unsafe names refused with the files unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project_player.h"
#include "support/engine_sandbox.h"
#include "target_api.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiReply;
using test::parsed;
using test::TargetApi;

// Builds the POST body that the target route dispatches as "custom-target.add", with the action
// name under "req" and the target's fields under "values".
json addBody(const json& values)
{
    return {{"req", "custom-target.add"}, {"values", values}};
}

// Reads the whole file into a string, so that a later read can be compared with an earlier one to
// show that a refused request left the file as it was.
std::string fileText(const fs::path& p)
{
    const std::vector<std::uint8_t> bytes = test::readBytes(p);
    return std::string(bytes.begin(), bytes.end());
}

// Adds a custom target and lists it. The test then refuses a duplicate, reads the target through
// the data route before and after it is opened, and moves it through that route with '\\'
// separators. Last, it checks that a fresh load of the set folder holds the new x.
TEST(TargetRoute, CustomTargetRoundTrip)
{
    TargetApi api;
    ASSERT_TRUE(api.started);
    const fs::path wallFile = api.e.workFolder / "target" / "wall.cct";

    ApiReply r = api.get("target?req=list");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.type, "application/json");
    // The list route answers "null", not an empty list, while the Engine has no output target
    // open.
    EXPECT_EQ(r.body, "null") << "no target was opened yet";
    EXPECT_EQ(api.get("target?req=custom-targets-plain-list").body, "null");

    r = api.post("target", addBody({{"name", "wall"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}).dump());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // This first written text is kept so that the refused duplicate below can be shown to leave
    // the file byte for byte the same.
    const std::string written = fileText(wallFile);
    EXPECT_NE(written.find("wall"), std::string::npos);
    r = api.get("target?req=custom-targets-plain-list");
    // Each plain-list entry is "name,x,y,width,height", so this one is the name "wall" followed by
    // 0, 0, 1920 and 1080.
    EXPECT_EQ(parsed(r.body), (json{{"list", {"wall,0,0,1920,1080"}}}));

    // The same name again: refused, the file unchanged.
    r = api.post("target", addBody({{"name", "wall"}, {"x", 7}, {"width", 10}, {"height", 10}}).dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(fileText(wallFile), written);

    // The inspector form of its path; the zsys handler keeps no target.
    const std::string path = "$[custom_target]/wall.cct/wall";
    // The children of the zsys handler are counted first, so the check after the GET shows that
    // reading the values added no child.
    const size_t before = api.zsysChildren();
    json j = parsed(api.get("data?type=osFile&values&path=" + path).body);
    EXPECT_EQ(j["values"], (json{{"path", "wall"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(api.zsysChildren(), before);

    // Not yet an output target: the data route finds nothing to move.
    EXPECT_EQ(api.post("data", json{{"type", "osFile"}, {"path", path}, {"values", {{"x", 5}}}}.dump()).status, 404);

    // The path is widened from UTF-8 before it is opened through the Engine's cache, and a uid of
    // 0 would mean that nothing opened.
    const std::uint64_t uid = api.openTarget(nkx::str::fromUtf8(path));
    ASSERT_NE(uid, 0u);
    j = parsed(api.get("target?req=list").body);
    ASSERT_EQ(j["targets"].size(), 1u) << j.dump();
    EXPECT_EQ(j["targets"][0]["path"], path);
    // The listed "ptr" is the same uid that openTarget returned.
    EXPECT_EQ(j["targets"][0]["ptr"], uid);
    EXPECT_EQ(nkx::jpath::getString(j["targets"][0], "values.target-name", ""), "wall");

    // Once the target is open, a POST without "values" is still refused with 404.
    EXPECT_EQ(api.post("data", json{{"type", "osFile"}, {"path", path}}.dump()).status, 404) << "no values";
    // '\\' names the same target as '/'.
    r = api.post("data", json{{"type", "osFile"}, {"path", "$[custom_target]\\wall.cct\\wall"}, {"values", {{"x", 5}}}}
                             .dump());
    EXPECT_EQ(r.status, 200);
    j = parsed(api.get("data?type=osFile&values&path=" + path).body);
    EXPECT_EQ(j["values"], (json{{"path", "wall"}, {"x", 5}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
    // The x, y, w and h start at zero, so the checks that follow only pass if savedTarget copied
    // them from the reloaded files.
    th::zsys::CTarget saved(nullptr, "wall", 0, 0, 0, 0, "wall.cct");
    ASSERT_TRUE(api.savedTarget("wall.cct/wall", saved));
    EXPECT_EQ(saved.x, 5);
    EXPECT_EQ(saved.y, 0);
    EXPECT_EQ(saved.w, 1920);
    EXPECT_EQ(saved.h, 1080);
}

// Posts each request of the table to one Engine, so the accepted adds accumulate. The test then
// checks that the target folder holds exactly their three files and that GET refuses bad "req"
// queries.
TEST(TargetRoute, RequestAndNameTable)
{
    TargetApi api;
    ASSERT_TRUE(api.started);
    const fs::path folder = api.e.workFolder / "target";

    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // 65 characters is one more than the 64 that the table below accepts.
    const std::string longName(65, 'n');
    const Case cases[] = {
        {"a plain name", addBody({{"name", "left"}, {"width", 10}, {"height", 10}}).dump(), 200},
        {"64 characters", addBody({{"name", std::string(64, 'm')}}).dump(), 200},
        {"a width as text counts as 0", addBody({{"name", "text-width"}, {"width", "100"}, {"height", 2.9}}).dump(), 200},
        {"65 characters", addBody({{"name", longName}}).dump(), 400},
        {"empty", addBody({{"name", ""}}).dump(), 400},
        {"no name", addBody(json::object()).dump(), 400},
        {"a slash", addBody({{"name", "../up"}}).dump(), 400},
        {"a backslash", addBody({{"name", "a\\b"}}).dump(), 400},
        {"a dot", addBody({{"name", "."}}).dump(), 400},
        {"two dots", addBody({{"name", ".."}}).dump(), 400},
        {"a control character", addBody({{"name", "a\nb"}}).dump(), 400},
        {"a NUL", addBody({{"name", std::string("a\0b", 3)}}).dump(), 400},
        {"another action", json{{"req", "custom-target.delete"}, {"values", {{"name", "x"}}}}.dump(), 501},
        {"another kind", json{{"req", "target.add"}, {"values", {{"name", "x"}}}}.dump(), 501},
        {"no req", json{{"values", {{"name", "x"}}}}.dump(), 501},
        {"no JSON", "{", 400},
        {"an empty body", "", 400},
    };
    // The cases run in order against the same Engine, so the three accepted names are still there
    // when the folder is listed.
    for (const Case& c : cases)
        EXPECT_EQ(api.post("target", c.body).status, c.status) << c.name;

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted first, and the 64 'm' name falls
    // between "left" and "text-width".
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"left.cct", std::string(64, 'm') + ".cct", "text-width.cct"}));
    // A text width reads as 0, and the height 2.9 comes back as 2 in "text-width,0,0,0,2".
    EXPECT_EQ(parsed(api.get("target?req=custom-targets-plain-list").body)["list"],
              (json{"left,0,0,10,10", std::string(64, 'm') + ",0,0,0,0", "text-width,0,0,0,2"}));

    // A missing "req", a misspelled value and a key in the wrong case each get 400 and "null", so
    // the key is matched case-sensitively.
    for (const char* query : {"target", "target?req=lists", "target?Req=list"}) {
        const ApiReply r = api.get(query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, "null") << query;
    }
}

// A plain ProjectApi has no "target-manager" group, so an add gets 500, the list stays "null" and
// no set file is written.
TEST(TargetRoute, WithoutTheSetList)
{
    test::ProjectApi api;
    ASSERT_TRUE(api.started);
    EXPECT_EQ(api.post("target", addBody({{"name", "wall"}}).dump()).status, 500);
    EXPECT_EQ(api.get("target?req=custom-targets-plain-list").body, "null");
    EXPECT_FALSE(fs::exists(api.e.workFolder / "target" / "wall.cct"));
}

} // namespace
} // namespace corvane
