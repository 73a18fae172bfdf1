// GET and POST "project" on an Engine of the test's own, through curl on
// 127.0.0.1: the dispatch of kinds and actions, the numbering of new
// compositions across a save and a load, the indented text of the tree,
// lookups that never leave the project, composition.move, and the placement
// and validation rules of groups and tracks.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/nkx/jpath.h"
#include "project/composition.h"
#include "project/cue_list.h"
#include "project/group.h"
#include "project/system.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project_api.h"

namespace corvane {
namespace {

using test::ApiReply;
using test::ProjectApi;

// Collects the "_varname" of each entry in a saved tree's "elements" array, in order. An entry
// without one adds an empty string, so the tests can compare a project's child order as a plain
// list of names.
std::vector<std::string> childNames(const json& saved)
{
    std::vector<std::string> names;
    for (const json& e : saved["elements"])
        names.push_back(e.value("_varname", ""));
    return names;
}

// Reads the names straight from the live project inside withProject rather than from the JSON
// tree. The list holds only children that are compositions, in project order.
std::vector<std::string> compositionNames(ProjectApi& api)
{
    return api.withProject([](Project& p) {
        std::vector<std::string> names;
        for (const auto* c : p.getChildren<project::Composition>())
            names.push_back(c->name());
        return names;
    });
}

// Each body is posted as it stands, including an empty one and broken JSON. The statuses separate
// failures in dispatch (501) from unreadable bodies (400) and from uid lookups that fail (400 or
// 404, depending on the action).
TEST(ProjectRoute, DispatchTable)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    // This first composition becomes comp1. Its uid, written as a JSON string, feeds the last two
    // cases, so a string is tried on a uid that really exists.
    const std::uint64_t comp = api.addComposition();
    ASSERT_NE(comp, 0u);
    const std::string uidText = std::to_string(comp);

    struct Case {
        const char* name;
        std::string body;
        int status;
        // An empty string here means the reply body must be empty.
        const char* reply; // nullptr: not compared
    };
    // Only two cases answer 200, and each adds a composition: "composition.add.x" adds a timeline
    // and the quoted run adds a cue list. Every other case must leave the project as it was.
    const Case cases[] = {
        {"a kind without action", R"({"req": "composition"})", 501, ""},
        {"kind compared with its letter case", R"({"req": "Composition.add", "type": "timeline"})", 501, ""},
        {"further tokens are ignored", R"({"req": "composition.add.x", "type": "timeline"})", 200, nullptr},
        {"a quoted run is one token", R"({"req": "\"composition\".\"add\"", "type": "cuelist"})", 200, nullptr},
        {"the kind is screens, not screen", R"({"req": "screen.delete"})", 501, ""},
        {"unknown kind", R"({"req": "target.add"})", 501, ""},
        {"unknown action", R"({"req": "composition.rewind"})", 501, ""},
        {"no req", R"({"type": "timeline"})", 501, ""},
        {"req that is no string", R"({"req": 5})", 501, ""},
        {"a type with a capital", R"({"req": "composition.add", "type": "Timeline"})", 501, ""},
        {"empty body", "", 400, ""},
        {"body that is no JSON", "{", 400, ""},
        {"uid as a string is no uid (delete)", R"({"req": "composition.delete", "src-uid": ")" + uidText + R"("})",
         400, ""},
        {"uid as a string is no uid (play)", R"({"req": "composition.play", "src-uid": ")" + uidText + R"("})",
         404, ""},
    };
    for (const Case& c : cases) {
        const ApiReply r = api.request("POST", "project", c.body, true);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.reply != nullptr) {
            EXPECT_EQ(r.body, c.reply) << c.name;
        }
    }
    // The project now holds comp1 from addComposition, then comp2 and comp3 from the two requests
    // that succeeded.
    EXPECT_EQ(compositionNames(api), (std::vector<std::string>{"comp1", "comp2", "comp3"}))
        << "only the two requests that succeeded added compositions; the string uid deleted nothing";

    // The project's children run system, screen1, field1, comp1, comp2, comp3, so index 5 is the
    // cue list added by the quoted-run case.
    const json tree = api.tree();
    EXPECT_EQ(tree["elements"][5].value("_type", ""), "class corvane::project::CueList");
    EXPECT_EQ(nkx::jpath::getString(tree["elements"][5], "values.name", ""), "Composition #3");

    // Both the "req" key and its value are matched with their letter case, and a GET without a
    // recognised req answers 400 with the body "null".
    const struct {
        const char* target;
        int status;
        const char* body;
    } gets[] = {
        {"project", 400, "null"},
        {"project?req=Tree", 400, "null"},
        {"project?Req=tree", 400, "null"},
        {"project?req=tree", 200, nullptr},
        {"project?req=plain", 200, nullptr},
    };
    for (const auto& g : gets) {
        const ApiReply r = api.get(g.target);
        EXPECT_EQ(r.status, g.status) << g.target;
        if (g.body != nullptr) {
            EXPECT_EQ(r.body, g.body) << g.target;
        }
    }
    // The tree is served as JSON. The plain form is the text layout checked in PlainTextOfTheTree.
    EXPECT_EQ(api.get("project?req=tree").type, "application/json");

    // Without a project both handlers answer 400.
    api.withProject([&](Project& p) { return api.e.takeChild(&p) != nullptr; });
    EXPECT_EQ(api.get("project?req=tree").status, 400);
    EXPECT_EQ(api.act({{"req", "composition.add"}, {"type", "timeline"}}).status, 400);
    // An unknown kind gets 400 here rather than 501, so the check for a project comes before any
    // dispatch.
    EXPECT_EQ(api.act({{"req", "nothing.at.all"}}).status, 400);
}

TEST(ProjectRoute, NumbersAreNeverGivenBackAndSurviveALoad)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    std::vector<std::uint64_t> comps;
    for (int i = 0; i < 3; ++i)
        comps.push_back(api.addComposition(i == 1 ? "playlist" : "timeline"));
    EXPECT_EQ(compositionNames(api), (std::vector<std::string>{"comp1", "comp2", "comp3"}));
    // The "name" value carries the same counter as the variable name: comp1 is "Composition #1",
    // and so on.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(api.values(comps[i]).value("name", ""), fmt::format("Composition #{}", i + 1));

    // A deleted composition moves to the trash instead of vanishing, and its number is not handed
    // out again: the next one is comp4, not comp2.
    ASSERT_EQ(api.act({{"req", "composition.delete"}, {"src-uid", comps[1]}}).status, 200);
    EXPECT_EQ(api.where(comps[1]).second, "trash");
    const std::uint64_t fourth = api.addComposition();
    EXPECT_EQ(api.where(fourth).first, "comp4");

    // The save and load round trip must restore the counter too; otherwise the next add after the
    // load could reuse a number.
    ASSERT_EQ(api.act({{"req", "project.save"}, {"path", "numbers.zpp"}}).status, 200);
    ASSERT_EQ(api.act({{"req", "project.load"}, {"path", "numbers.zpp"}}).status, 200);
    // The trashed comp2 does not come back with the load.
    EXPECT_EQ(compositionNames(api), (std::vector<std::string>{"comp1", "comp3", "comp4"}));
    // After the load the counter carries on from 4, so the new composition is comp5 and
    // "Composition #5".
    const std::uint64_t fifth = api.addComposition();
    EXPECT_EQ(api.where(fifth).first, "comp5");
    EXPECT_EQ(api.values(fifth).value("name", ""), "Composition #5");

    // The counters of a timeline: groups, tracks and cues.
    const std::uint64_t tl = comps[0];
    // Both groups go into the first timeline, which holds the counters for groups and tracks.
    const std::uint64_t g1 = api.add({{"req", "group.add"}, {"dest-uid", tl}});
    const std::uint64_t g2 = api.add({{"req", "group.add"}, {"dest-uid", tl}});
    const std::uint64_t t1 = api.add({{"req", "track.add"}, {"dest-uid", g1}});
    const std::uint64_t t2 = api.add({{"req", "track.add"}, {"dest-uid", tl}});
    EXPECT_EQ(api.where(g1).first, "group1");
    EXPECT_EQ(api.where(g2).first, "group2");
    EXPECT_EQ(api.where(t1), (std::pair<std::string, std::string>{"track1", "group1"}));
    // track1 sits in group1 and track2 sits directly in the timeline, yet they share one sequence,
    // so the count lives on the timeline and not on the group.
    EXPECT_EQ(api.where(t2).first, "track2") << "the timeline above the group numbers its tracks";
    EXPECT_EQ(api.values(g1).value("name", ""), "Group") << "the name value keeps its default";
}

TEST(ProjectRoute, PlainTextOfTheTree)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    // Builds a new project by hand with fixed uids, so the widths of the text columns can be
    // checked exactly.
    api.withProject([&](Project& p) {
        api.e.takeChild(&p);
        auto* q = api.e.addChild<Project>("project", false);
        // A new project already holds a "system" child, which is found by path and given uid 7.
        q->findByPath<project::System>("system")->setUid(7);
        auto* tl = q->addChild<project::Timeline>("comp1");
        tl->setUid(1234);
        tl->addChild<project::Track>("track1")->setUid(12345678);
        return true;
    });
    const ApiReply r = api.get("project?req=plain");
    EXPECT_EQ(r.status, 200);
    // Each line pads the class name so that "uid(" starts in the same column, right-aligns the uid
    // in eight places (7 gets seven leading spaces, 12345678 none), and indents the name four
    // spaces per level below the project. The name is padded to 20 characters after its indent,
    // and every line ends in CRLF.
    EXPECT_EQ(r.body,
              "class corvane::project::System           uid(       7)  system              \r\n"
              "class corvane::project::Timeline         uid(    1234)  comp1               \r\n"
              "class corvane::project::Track            uid(12345678)      track1              \r\n");

    // Empties the project completely, the system included.
    api.withProject([&](Project& p) {
        while (!p.children().empty())
            p.takeChild(p.children().front().get());
        return true;
    });
    const ApiReply empty = api.get("project?req=plain");
    // An empty project is not an error: the reply is 200 with no text at all.
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
}

// Objects outside the project (the trash, the configuration) are never
// found: nothing moves, shows or deletes them, and the player goes on.
TEST(ProjectRoute, UidsOutsideTheProjectAreNotFound)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const std::uint64_t tl = api.addComposition();
    const std::uint64_t gone = api.addComposition();
    // The track lives inside the composition that is deleted next, so it ends up in the trash
    // along with it.
    const std::uint64_t track = api.add({{"req", "track.add"}, {"dest-uid", gone}});
    ASSERT_EQ(api.act({{"req", "composition.delete"}, {"src-uid", gone}}).status, 200);
    constexpr std::uint64_t kConfigUid = 4242;
    {
        // The configuration's uid is set while holding the engine's renderLock, and gets a known
        // value that requests can aim at.
        std::lock_guard lock(api.e.renderLock);
        getConfig(&api.e)->setUid(kConfigUid);
    }

    struct Case {
        const char* name;
        json body;
        int status;
    };
    // Each action reports a failed lookup in its own way: delete gives 400, play gives 404,
    // media.delete gives 501, and the move actions give 400 or 404. An after-uid found only in the
    // trash gives 500, and composition.show answers 200 without writing anything.
    const Case cases[] = {
        {"delete a trashed composition", {{"req", "composition.delete"}, {"src-uid", gone}}, 400},
        {"play a trashed composition", {{"req", "composition.play"}, {"src-uid", gone}}, 404},
        {"media.delete in the trash", {{"req", "media.delete"}, {"src-uid", track}}, 501},
        {"media.delete of the configuration", {{"req", "media.delete"}, {"src-uid", kConfigUid}}, 501},
        {"group.move out of the trash", {{"req", "group.move"}, {"src-uid", track}, {"dest-uid", tl}}, 400},
        {"track.move of the configuration",
         {{"req", "track.move"}, {"src-uid", kConfigUid}, {"dest-uid", tl}, {"after-uid", -1}}, 400},
        {"media.move into the configuration",
         {{"req", "media.move"}, {"src-uid", tl}, {"dest-uid", kConfigUid}}, 404},
        {"after an object in the trash", {{"req", "track.add"}, {"dest-uid", tl}, {"after-uid", track}}, 500},
        {"show of the configuration (no failure)",
         {{"req", "composition.show"}, {"src-uid", kConfigUid}, {"values", {{"show", false}}}}, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(api.act(c.body).status, c.status) << c.name;

    // Nothing was moved: the trashed composition is still in the trash, its track is still under
    // comp2 there, and the configuration still hangs from the engine.
    EXPECT_EQ(api.where(gone).second, "trash");
    EXPECT_EQ(api.where(track).second, "comp2");
    EXPECT_EQ(api.where(kConfigUid).second, "engine");
    // The configuration gained no "show" value, even though that request answered 200.
    EXPECT_FALSE(api.values(kConfigUid).contains("show"));
    EXPECT_EQ(api.get("project?req=tree").status, 200) << "the route still answers";
}

TEST(ProjectRoute, CompositionMoveTable)
{
    struct Case {
        const char* name;
        // An index into comps, or -1 to pick the project's screen as the source.
        int src; // 0..2: A, B, C; -1: the screen
        json destPos;
        int status;
        // Lists every child of the project, so the check also shows that the system, screen and
        // field never move.
        std::vector<std::string> order; // the project's children after it
    };
    const Case cases[] = {
        {"0 puts it before the first composition, not the system", 2, 0, 200,
         {"system", "screen1", "field1", "comp3", "comp1", "comp2"}},
        {"moving down goes right after the one at k", 0, 1, 200,
         {"system", "screen1", "field1", "comp2", "comp1", "comp3"}},
        {"moving up goes right before the one at k", 2, 1, 200,
         {"system", "screen1", "field1", "comp1", "comp3", "comp2"}},
        {"its own position changes nothing", 1, 1, 200, {"system", "screen1", "field1", "comp1", "comp2", "comp3"}},
        {"-1 after the last child", 0, -1, 200, {"system", "screen1", "field1", "comp2", "comp3", "comp1"}},
        {"99 after the last child", 0, 99, 200, {"system", "screen1", "field1", "comp2", "comp3", "comp1"}},
        {"dest-pos as a string reads 0", 1, "2", 200, {"system", "screen1", "field1", "comp2", "comp1", "comp3"}},
        {"a screen is no composition", -1, 0, 404, {"system", "screen1", "field1", "comp1", "comp2", "comp3"}},
    };
    ProjectApi api;
    ASSERT_TRUE(api.started);
    for (const Case& c : cases) {
        // Every case starts from a reset project holding system, screen1 and field1, plus the
        // three compositions made next.
        api.resetProject();
        const std::uint64_t comps[] = {api.make<project::Timeline>(0, "comp1"), api.make<project::CueList>(0, "comp2"),
                                       api.make<project::Timeline>(0, "comp3")};
        const std::uint64_t screen = api.withProject([](Project& p) { return p.findByPath("screen1")->uid(); });
        const std::uint64_t src = c.src < 0 ? screen : comps[c.src];
        // dest-uid 99 names nothing in the project, yet the moves still answer 200. The value only
        // shows up in the log line checked below.
        const ApiReply r =
            api.act({{"req", "composition.move"}, {"src-uid", src}, {"dest-uid", 99}, {"dest-pos", c.destPos}});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(childNames(api.tree()), c.order) << c.name;
        if (c.status == 200) {
            // The END line is checked only for moves that succeeded.
            EXPECT_TRUE(api.box.logged(fmt::format("[END  ] Composition> move src_uid={} dest_uid=99", src))) << c.name;
        }
    }
}

// One timeline "tl" holding group "g" (holding track "gt") and track "t";
// a second timeline "other"; a cue list "list".
struct Scene {
    // The uids made by buildScene, named to match the layout described above.
    std::uint64_t tl, other, list, g, gt, t;
};

// comp1 ends up holding [group1, track1] and group1 holds [track2]. The project's children are
// system, screen1, field1, comp1, comp2, comp3, which puts comp2 at position 4 and comp3 at
// position 5.
Scene buildScene(ProjectApi& api)
{
    api.resetProject();
    Scene s{};
    s.tl = api.make<project::Timeline>(0, "comp1");
    s.other = api.make<project::Timeline>(0, "comp2");
    s.list = api.make<project::CueList>(0, "comp3");
    s.g = api.make<project::Group>(s.tl, "group1");
    s.t = api.make<project::Track>(s.tl, "track1");
    s.gt = api.make<project::Track>(s.g, "track2");
    return s;
}

TEST(ProjectRoute, PlacementAndValidationTable)
{
    struct Case {
        const char* name;
        // The body, given the scene's uids.
        json (*body)(const Scene&);
        int status;
        // Where the object named by "src-uid" (or the new one) ends:
        // its parent's name and its position there (-1: not checked, -2:
        // the last child).
        const char* parent;
        // Positions count from 0 among the parent's children, as laid out by buildScene.
        int position;
    };
    const Case cases[] = {
        {"a new group goes first", [](const Scene& s) { return json{{"req", "group.add"}, {"dest-uid", s.tl}}; }, 200,
         "comp1", 0},
        {"a group after a track",
         [](const Scene& s) { return json{{"req", "group.add"}, {"dest-uid", s.tl}, {"after-uid", s.t}}; }, 200,
         "comp1", 2},
        {"a group after an object that does not exist stays last",
         [](const Scene& s) { return json{{"req", "group.add"}, {"dest-uid", s.tl}, {"after-uid", 987654321}}; }, 500,
         "comp1", 2},
        {"no group in a cue list", [](const Scene& s) { return json{{"req", "group.add"}, {"dest-uid", s.list}}; },
         400, nullptr, -1},
        {"no group in a group", [](const Scene& s) { return json{{"req", "group.add"}, {"dest-uid", s.g}}; }, 400,
         nullptr, -1},
        {"a new track goes last", [](const Scene& s) { return json{{"req", "track.add"}, {"dest-uid", s.tl}}; }, 200,
         "comp1", 2},
        {"a track first", [](const Scene& s) { return json{{"req", "track.add"}, {"dest-uid", s.g}, {"after-uid", 0}}; },
         200, "group1", 0},
        {"no track in a cue list", [](const Scene& s) { return json{{"req", "track.add"}, {"dest-uid", s.list}}; }, 400,
         nullptr, -1},
        {"group.move of a track into a timeline",
         [](const Scene& s) { return json{{"req", "group.move"}, {"src-uid", s.gt}, {"dest-uid", s.other}}; }, 200,
         "comp2", 0},
        {"group.move into a group",
         [](const Scene& s) { return json{{"req", "group.move"}, {"src-uid", s.t}, {"dest-uid", s.g}}; }, 400, "comp1",
         1},
        {"track.move into a group, last",
         [](const Scene& s) {
             // Moving track1 into group1 after track2 leaves comp1 with group1 alone.
             return json{{"req", "track.move"}, {"src-uid", s.t}, {"dest-uid", s.g}, {"after-uid", -1}};
         },
         200, "group1", 1},
        {"after-uid wins over dest-uid",
         [](const Scene& s) {
             // The track lands in group1, the parent of its after-uid, even though dest-uid names
             // the other timeline.
             return json{{"req", "track.move"}, {"src-uid", s.t}, {"dest-uid", s.other}, {"after-uid", s.gt}};
         },
         200, "group1", 1},
        {"a move needs its source",
         [](const Scene& s) { return json{{"req", "track.move"}, {"src-uid", 987654321}, {"dest-uid", s.g}}; }, 400,
         nullptr, -1},
        {"a group into its own child",
         [](const Scene& s) {
             // Placing group1 after its own child track2 would make the group its own ancestor, so
             // the move is refused and group1 stays first in comp1.
             return json{{"req", "track.move"}, {"src-uid", s.g}, {"dest-uid", s.tl}, {"after-uid", s.gt}};
         },
         400, "comp1", 0},
        {"a composition keeps its place (group.move)",
         [](const Scene& s) { return json{{"req", "group.move"}, {"src-uid", s.other}, {"dest-uid", s.tl}}; }, 400,
         "project", 4},
        {"a composition keeps its place (track.move)",
         [](const Scene& s) { return json{{"req", "track.move"}, {"src-uid", s.list}, {"dest-uid", s.g}}; }, 400,
         "project", 5},
        {"a composition keeps its place (media.move)",
         [](const Scene& s) { return json{{"req", "media.move"}, {"src-uid", s.other}, {"dest-uid", s.gt}}; }, 400,
         "project", 4},
        {"group.delete of a track",
         [](const Scene& s) { return json{{"req", "group.delete"}, {"src-uid", s.t}}; }, 400, "comp1", 1},
        {"group.delete takes its tracks along",
         [](const Scene& s) { return json{{"req", "group.delete"}, {"src-uid", s.g}}; }, 200, "trash", -2},
        {"track.delete", [](const Scene& s) { return json{{"req", "track.delete"}, {"src-uid", s.gt}}; }, 200, "trash",
         -2},
        {"track.delete of a group", [](const Scene& s) { return json{{"req", "track.delete"}, {"src-uid", s.g}}; },
         400, "comp1", 0},
    };
    ProjectApi api;
    ASSERT_TRUE(api.started);
    for (const Case& c : cases) {
        // A fresh scene for each case, so no case sees the effects of an earlier one.
        const Scene s = buildScene(api);
        const json body = c.body(s);
        const ApiReply r = api.act(body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (c.parent == nullptr)
            continue;
        // Move and delete cases name their object in "src-uid". Add cases have none, so the value
        // read is 0.
        std::uint64_t uid = static_cast<std::uint64_t>(nkx::jpath::getInt64(body, "src-uid", 0));
        if (uid == 0) {
            // A new object: the one the reply names, or the parent's last child.
            json j;
            // A reply that parses and carries "_uid" names the new object directly.
            if (nkx::jpath::parse(r.body, j))
                uid = static_cast<std::uint64_t>(nkx::jpath::getInt64(j, "_uid", 0));
            // Failing adds such as the 500 case return no uid, so the object is taken as the last
            // child of dest-uid, which is where it is expected to be.
            if (uid == 0)
                uid = api.withProject([&](Project& p) {
                    const Obj* dest = p.findByUid(static_cast<std::uint64_t>(body["dest-uid"].get<std::int64_t>()));
                    return dest->children().back()->uid();
                });
        }
        api.withProject([&](Project&) {
            // The search starts at the engine, not the project, so objects moved to the trash are
            // found as well.
            const Obj* o = api.e.findByUid(uid);
            EXPECT_NE(o, nullptr) << c.name;
            if (o == nullptr)
                return false;
            EXPECT_EQ(o->parent()->name(), c.parent) << c.name;
            const auto& siblings = o->parent()->children();
            int at = 0;
            // o is one of its parent's children, so this search always stops inside the array.
            while (siblings[at].get() != o)
                ++at;
            if (c.position != -1) {
                // -2 becomes the last index: a trashed object is expected at the end of the trash.
                EXPECT_EQ(at, c.position == -2 ? static_cast<int>(siblings.size()) - 1 : c.position) << c.name;
            }
            return true;
        });
        // A deleted group takes its tracks along: track2 still sits under group1, which is now in
        // the trash.
        if (std::string(c.name) == "group.delete takes its tracks along") {
            EXPECT_EQ(api.where(s.gt).second, "group1");
        }
    }
}

TEST(ProjectRoute, ShowWritesTheValueWhereTheClassFits)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const Scene s = buildScene(api);
    struct Case {
        const char* name;
        const char* req;
        std::uint64_t uid;
        json show;
        int status;
        bool expected; // the object's "show" afterwards
    };
    // All cases run in order on one scene, so each expected value starts from what the previous
    // case left. The track is still showing until "track.show" sets it to false.
    const Case cases[] = {
        {"composition.show of a group", "composition.show", s.g, false, 200, false},
        {"group.show", "group.show", s.g, true, 200, true},
        {"group.show of a track", "group.show", s.t, false, 400, true},
        {"track.show", "track.show", s.t, false, 200, false},
        {"only a JSON boolean counts", "track.show", s.t, "true", 200, false},
        {"media.show of a group", "media.show", s.g, false, 200, false},
        {"composition.show of a composition", "composition.show", s.tl, false, 200, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api.act({{"req", c.req}, {"src-uid", c.uid}, {"values", {{"show", c.show}}}}).status, c.status)
            << c.name;
        // The default is the opposite of the expected value, so a "show" value that is missing
        // fails the check.
        EXPECT_EQ(api.values(c.uid).value("show", !c.expected), c.expected) << c.name;
    }
    // composition.show with an unknown uid answers 200, while group.show and track.show answer
    // 400.
    EXPECT_EQ(api.act({{"req", "composition.show"}, {"src-uid", 987654321}}).status, 200) << "no object, no failure";
    EXPECT_EQ(api.act({{"req", "group.show"}, {"src-uid", 987654321}}).status, 400);
    EXPECT_EQ(api.act({{"req", "track.show"}, {"src-uid", 987654321}}).status, 400);
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// The steady clock the timeline of SeekHoldsBackTheMarkers reads.
// Set by the test, read by the GL thread's ticks.
std::atomic<double> fakeClock{100.0};
// Given to the composition as its clock, in place of the real steady clock.
double readFakeClock()
{
    return fakeClock.load();
}

// composition.set-time stamps the seek: for 0.25 s after it the ticks fire
// no cue marker they cross; the same tick later does.
TEST(ProjectRoute, SeekHoldsBackTheMarkers)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const std::uint64_t tl = api.make<project::Timeline>(0, "comp1");
    // A single cue at 1.05 s whose action pauses the timeline, so a marker that fires shows up as
    // kPaused.
    ASSERT_EQ(api.act({{"req", "cue.add"}, {"dest-uid", tl}, {"values", {{"time-offset", 1.05}, {"action", {{"type", "pause"}}}}}})
                  .status,
              200);
    // Drives one update with an engine time chosen by the test and returns the composition's state
    // just after it.
    const auto tick = [&](double engineTime) {
        return api.withProject([&](Project& p) {
            auto* comp = static_cast<project::Composition*>(p.findByUid(tl));
            comp->update(engineTime);
            return comp->state.load();
        });
    };
    api.withProject([&](Project& p) {
        auto* comp = static_cast<project::Composition*>(p.findByUid(tl));
        // The clock is swapped before play, so every seek stamp comes from fakeClock.
        comp->clock = &readFakeClock;
        return comp->play("");
    });
    EXPECT_EQ(tick(0.5), project::Composition::kPlaying);

    struct Case {
        const char* name;
        double tickAfterSeek; // steady seconds between the seek and the tick
        int state;
    };
    const Case cases[] = {
        {"within 0.25 s the marker at 1.05 is passed over", 0.2, project::Composition::kPlaying},
        {"after 0.25 s it fires", 0.3, project::Composition::kPaused},
    };
    // Each case adds 0.1 s of engine time to the tick that follows a seek to 1.0. That tick can
    // pass the marker at 1.05, so whether it fires depends only on the steady time since the seek.
    double engineTime = 0.5;
    for (const Case& c : cases) {
        // Jumping 10 s ahead puts any earlier seek stamp far behind the hold window.
        fakeClock.store(fakeClock.load() + 10.0);
        // Plays again so each case starts from the playing state, whatever the case before left.
        api.withProject([&](Project& p) { return static_cast<project::Composition*>(p.findByUid(tl))->play(""); });
        ASSERT_EQ(api.act({{"req", "composition.set-time"}, {"src-uid", tl}, {"time", 1.0}}).status, 200) << c.name;
        // 0.2 s stays inside the 0.25 s hold window; 0.3 s is past it.
        fakeClock.store(fakeClock.load() + c.tickAfterSeek);
        engineTime += 0.1;
        EXPECT_EQ(tick(engineTime), c.state) << c.name;
    }
    // The seek is logged with the time written to four decimals.
    EXPECT_TRUE(api.box.logged(fmt::format("COMP> set time uid={} time=1.0000", tl)));
}

} // namespace
} // namespace corvane
