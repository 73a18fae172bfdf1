// The cue and media actions of POST "project" on an Engine of the test's
// own with the HAP handler, through curl on 127.0.0.1, with HAP movies made
// by Debian's ffmpeg: cue markers, media added and replaced (placement,
// numbering, defaults, path checks), moved, deleted, shown, started and
// seeked.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/config/video.h"
#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue_list.h"
#include "project/group.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project_api.h"
#include "support/movie_fixtures.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiReply;
using test::ProjectApi;

json parsed(const std::string& text)
{
    json j;
    EXPECT_TRUE(nkx::jpath::parse(text, j)) << text;
    return j;
}

fs::path movie(const char* name, const char* seconds)
{
    return test::makeMovie(name, {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10", "-t", seconds, "-c:v", "hap",
                                  "-format", "hap"});
}

// Where an object is: its parent's name and its position among the
// parent's children; {"", -1} when there is none.
std::pair<std::string, int> placeOf(ProjectApi& api, std::uint64_t uid)
{
    return api.withProject([&](Project&) -> std::pair<std::string, int> {
        const Obj* o = api.e.findByUid(uid);
        if (o == nullptr || o->parent() == nullptr)
            return {"", -1};
        const auto& siblings = o->parent()->children();
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i].get() == o)
                return {o->parent()->name(), static_cast<int>(i)};
        return {"", -1};
    });
}

TEST(ProjectCues, AddMoveDeleteTable)
{
    ProjectApi api;
    ASSERT_TRUE(api.started);
    const std::uint64_t tl = api.make<project::Timeline>(0, "comp1");
    const std::uint64_t list = api.make<project::CueList>(0, "comp2");
    const std::uint64_t track = api.make<project::Track>(tl, "track1");
    // Seeds the timeline's cue counter at 3 and its variable counter at 7. The first cue.add below
    // should therefore get index 4, name Cue4 and variable name cue7.
    api.withProject([&](Project& p) {
        json& v = p.findByUid(tl)->values();
        nkx::jpath::set(v, "cue.current_index", 3);
        nkx::jpath::set(v, "varindex.cue", 7);
        return true;
    });

    struct Case {
        const char* name;
        json values;
        int index;
        const char* varname;
        const char* type;
    };
    // The rows run in order on the same timeline, and each add raises both counters, so the
    // expected indexes are 4, 5, 6 and the variable names cue7, cue8, cue9. A body with no action
    // gives an empty type, "none" is stored as "custom", and any other type is kept.
    const Case cases[] = {
        {"the index follows cue.current_index, the name the counter", {{"time-offset", 2.5}}, 4, "cue7", ""},
        {"none becomes custom", {{"action", {{"type", "none"}}}}, 5, "cue8", "custom"},
        {"a type is kept", {{"action", {{"type", "pause"}}}}, 6, "cue9", "pause"},
    };
    std::uint64_t first = 0;
    for (const Case& c : cases) {
        const ApiReply r = api.act({{"req", "cue.add"}, {"dest-uid", tl}, {"values", c.values}});
        ASSERT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.type, "application/json") << c.name;
        const json cue = parsed(r.body);
        EXPECT_EQ(cue.value("_varname", ""), c.varname) << c.name;
        EXPECT_EQ(cue.value("_type", ""), "class corvane::project::Cue") << c.name;
        EXPECT_EQ(nkx::jpath::getInt64(cue, "values.index", 0), c.index) << c.name;
        EXPECT_EQ(nkx::jpath::getString(cue, "values.name", ""), fmt::format("Cue{}", c.index)) << c.name;
        EXPECT_EQ(nkx::jpath::getString(cue, "values.action.type", "?"), c.type) << c.name;
        // Rows without a time-offset expect 0 here, not the -1 default, so a cue added without an
        // offset must still carry a time-offset of 0.
        EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(cue, "values.time-offset", -1),
                         nkx::jpath::getDouble(c.values, "time-offset", 0.0))
            << c.name;
        // Each add moves the timeline's cue.current_index to the new cue's index.
        EXPECT_EQ(nkx::jpath::getInt64(api.values(tl), "cue.current_index", 0), c.index) << c.name;
        // Only the first cue's uid is kept; the move and delete rows below act on it.
        if (first == 0)
            first = static_cast<std::uint64_t>(nkx::jpath::getInt64(cue, "_uid", 0));
    }

    struct Other {
        const char* name;
        json body;
        int status;
    };
    // These rows also run in order: the move of `first` to 8.25 comes before its delete, so the
    // checks after the loop see both. cue.add is accepted only into a timeline, but cue.move
    // writes a time-offset into any object with a uid, such as the track. cue.goto answers 200
    // even for uid 55, which names no object, and only logs it. cue.prev and cue.next answer 404
    // for a timeline, and for a cue list with no playing item.
    const Other others[] = {
        {"cue.add into a cue list", {{"req", "cue.add"}, {"dest-uid", list}}, 400},
        {"cue.add into a track", {{"req", "cue.add"}, {"dest-uid", track}}, 400},
        {"cue.move", {{"req", "cue.move"}, {"src-uid", first}, {"time-offset", 8.25}}, 200},
        {"cue.move of any object", {{"req", "cue.move"}, {"src-uid", track}, {"time-offset", 1}}, 200},
        {"cue.move of nothing", {{"req", "cue.move"}, {"src-uid", 987654321}}, 400},
        {"cue.delete of a track", {{"req", "cue.delete"}, {"src-uid", track}}, 400},
        {"cue.delete", {{"req", "cue.delete"}, {"src-uid", first}}, 200},
        {"cue.goto", {{"req", "cue.goto"}, {"cue-uid", 55}}, 200},
        {"cue.prev of a timeline", {{"req", "cue.prev"}, {"comp-uid", tl}}, 404},
        {"cue.next of a list without a playing item", {{"req", "cue.next"}, {"comp-uid", list}}, 404},
        {"cue.prev of a list without a playing item", {{"req", "cue.prev"}, {"comp-uid", list}}, 404},
    };
    for (const Other& o : others)
        EXPECT_EQ(api.act(o.body).status, o.status) << o.name;
    // The moved time-offset can still be read after the delete, because the cue is parked under
    // the trash and not destroyed.
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(api.values(first), "time-offset", 0), 8.25);
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(api.values(track), "time-offset", 0), 1.0);
    EXPECT_EQ(placeOf(api, first).first, "trash");
    EXPECT_TRUE(api.box.logged(fmt::format("Cue> Delete {}", first)));
    EXPECT_TRUE(api.box.logged("Cue> Goto 55"));
}

// Holds the uids built by mediaScene and the paths of its movies, for the media tests to share.
struct MediaScene {
    std::uint64_t tl, list, track, fadeTrack, group;
    std::string clip;  // a 1 s movie in the Videos folder
    std::string longer; // a 2 s movie there
    fs::path outside;   // a movie outside every allowed folder
};

// Builds a 1 s and a 2 s movie and copies both into the engine's videos folder. The 1 s original,
// left where it was made, serves as the file outside the allowed folders. It then builds the tree:
// timeline comp1 holding track1 and group1, group1 holding track2, and cue list comp2. Last it
// sets track1's default screen field, track2's fade defaults and the configuration's default fade
// out time.
MediaScene mediaScene(ProjectApi& api)
{
    MediaScene s{};
    const fs::path one = movie("route-hap-1s.mov", "1");
    const fs::path two = movie("route-hap-2s.mov", "2");
    // EXPECT rather than ASSERT because this helper returns a value. Callers that need the movies
    // check s.outside themselves.
    EXPECT_FALSE(one.empty() || two.empty()) << test::movieError();
    // overwrite_existing keeps copy_file from failing when the target file is already there.
    fs::copy_file(one, api.e.videosFolder / "clip.mov", fs::copy_options::overwrite_existing);
    fs::copy_file(two, api.e.videosFolder / "longer.mov", fs::copy_options::overwrite_existing);
    s.clip = (api.e.videosFolder / "clip.mov").string();
    s.longer = (api.e.videosFolder / "longer.mov").string();
    s.outside = one;
    s.tl = api.make<project::Timeline>(0, "comp1");
    s.list = api.make<project::CueList>(0, "comp2");
    s.group = api.make<project::Group>(s.tl, "group1");
    s.track = api.make<project::Track>(s.tl, "track1");
    s.fadeTrack = api.make<project::Track>(s.group, "track2");
    api.withProject([&](Project& p) {
        json& t = p.findByUid(s.track)->values();
        nkx::jpath::set(t, "def.screen-field", "$[fields]/field1");
        json& f = p.findByUid(s.fadeTrack)->values();
        nkx::jpath::set(f, "def.fade.use", true);
        nkx::jpath::set(f, "def.fade.in_time", 1.5);
        nkx::jpath::set(f, "def.fade.type", "crossfade");
        return true;
    });
    getConfig(&api.e)->getVideo()->setValues({{"def.fade.out_time", 0.75}});
    return s;
}

std::uint64_t addClip(ProjectApi& api, const MediaScene& s, std::uint64_t dest)
{
    return api.add({{"req", "media.add"}, {"dest-uid", dest}, {"path", s.clip}});
}

TEST(ProjectMedia, AddTable)
{
    ProjectApi api(true);
    ASSERT_TRUE(api.started);
    const MediaScene s = mediaScene(api);
    ASSERT_FALSE(s.outside.empty());

    struct Case {
        const char* name;
        std::uint64_t dest;
        std::string path;
        json after;  // null: absent
        json values; // null: absent
        int status;
        int position;        // among the destination's children (-2: last)
        const char* varname; // of the new media
    };
    // Rows share state and run in order. Variable names are counted per composition: the
    // timeline's media1 to media5 go across track1 and track2, while the cue list gets its own
    // media1. With no after-uid the new media goes to position 0; with -1 it goes last, which -2
    // marks. For example, the third row adds to a track that holds 2, so it expects position 2.
    // The last row's unknown after-uid answers 500 yet leaves the loaded media in the track.
    const std::vector<Case> cases = {
        {"into a track: first", s.track, s.clip, nullptr, nullptr, 200, 0, "media1"},
        {"a second goes first too", s.track, s.clip, nullptr, nullptr, 200, 0, "media2"},
        {"after-uid -1: last", s.track, s.clip, -1, nullptr, 200, -2, "media3"},
        {"into a cue list: first", s.list, s.clip, nullptr, nullptr, 200, 0, "media1"},
        {"into a track of a group", s.fadeTrack, s.longer, nullptr, {{"time-offset", 3.0}}, 200, 0, "media4"},
        {"a path variable", s.track, "$[videos]/clip.mov", -1, nullptr, 200, -2, "media5"},
        {"into a group", s.group, s.clip, nullptr, nullptr, 400, 0, nullptr},
        {"into a timeline", s.tl, s.clip, nullptr, nullptr, 400, 0, nullptr},
        {"a file that does not exist", s.track, (api.e.videosFolder / "none.mov").string(), nullptr, nullptr, 404, 0,
         nullptr},
        {"a file outside the allowed folders", s.track, s.outside.string(), nullptr, nullptr, 404, 0, nullptr},
        {"a relative path", s.track, "clip.mov", nullptr, nullptr, 404, 0, nullptr},
        {"no path", s.track, "", nullptr, nullptr, 404, 0, nullptr},
        {"a file no handler plays", s.track, (api.e.workFolder / "uid.bin").string(), nullptr, nullptr, 404, 0,
         nullptr},
        {"a placement that fails keeps the loaded media", s.track, s.clip, 987654321, nullptr, 500, 0, nullptr},
    };
    for (const Case& c : cases) {
        json body = {{"req", "media.add"}, {"dest-uid", c.dest}, {"path", c.path}};
        if (!c.after.is_null())
            body["after-uid"] = c.after;
        if (!c.values.is_null())
            body["values"] = c.values;
        // Comparing the child counts before and after the request separates rejections, which add
        // nothing, from 200 and 500, which both add one child.
        const size_t before = api.withProject([&](Project& p) { return p.findByUid(c.dest)->children().size(); });
        const ApiReply r = api.act(body);
        ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
        const size_t after = api.withProject([&](Project& p) { return p.findByUid(c.dest)->children().size(); });
        if (c.status != 200 && c.status != 500) {
            EXPECT_EQ(after, before) << c.name << ": nothing added";
            continue;
        }
        EXPECT_EQ(after, before + 1) << c.name;
        // A 500 reply carries no media object to check, so only the count above is tested.
        if (c.status == 500)
            continue;
        const json media = parsed(r.body);
        const std::uint64_t uid = static_cast<std::uint64_t>(nkx::jpath::getInt64(media, "_uid", 0));
        EXPECT_EQ(media.value("_varname", ""), c.varname) << c.name;
        EXPECT_EQ(media.value("_base-type", ""), "class corvane::Media") << c.name;
        const auto [parent, at] = placeOf(api, uid);
        // Resolves the -2 marker to the last index. For example, 3 children after the add give an
        // expected position of 2.
        EXPECT_EQ(at, c.position == -2 ? static_cast<int>(after) - 1 : c.position) << c.name;
        // Every successful add must leave the new media running. The isRunning hook is checked for
        // null before it is called.
        EXPECT_TRUE(api.withProject([&](Project& p) {
            const Obj* m = p.findByUid(uid);
            return Engine::mediaOps().isRunning != nullptr && Engine::mediaOps().isRunning(*const_cast<Obj*>(m));
        })) << c.name << ": the new media is started";
    }
    EXPECT_TRUE(api.box.logged("[ERROR] Cannot load media"));

    // The defaults: the configuration's fades, then the track's.
    const json plain = api.withProject([&](Project& p) { return p.findByUid(s.track)->children()[0]->values(); });
    EXPECT_EQ(nkx::jpath::getString(plain, "mapping.field", ""), "$[fields]/field1");
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(plain, "fade.out_time", 0), 0.75);
    // track2 holds only media4. Its fade in time and fade type come from track2's defaults, its
    // time-offset from the request's values, and its duration from the 2 s movie, within 0.05.
    const json faded = api.withProject([&](Project& p) { return p.findByUid(s.fadeTrack)->children()[0]->values(); });
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(faded, "fade.in_time", 0), 1.5);
    EXPECT_EQ(nkx::jpath::getString(faded, "fade.type", ""), "crossfade");
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(faded, "time-offset", 0), 3.0) << "the body's values reach the media";
    EXPECT_NEAR(nkx::jpath::getDouble(faded, "duration", 0), 2.0, 0.05);
    // The media whose placement failed stays first in the track, as loaded.
    EXPECT_EQ(api.withProject([&](Project& p) { return p.findByUid(s.track)->children()[0]->name(); }), "media");
}

TEST(ProjectMedia, ReplaceTable)
{
    ProjectApi api(true);
    ASSERT_TRUE(api.started);
    const MediaScene s = mediaScene(api);
    const std::uint64_t old = addClip(api, s, s.track);
    const std::uint64_t item = addClip(api, s, s.list);
    ASSERT_NE(old, 0u);
    ASSERT_NE(item, 0u);

    struct Case {
        const char* name;
        json body;
        int status;
    };
    // Each of these requests must leave `old` under track1. A missing replace-uid, or one that
    // names a track, answers 404; a group as destination answers 400; and an unknown after-uid
    // answers 500.
    const Case failures[] = {
        {"a file that does not exist",
         {{"dest-uid", s.track}, {"replace-uid", old}, {"path", (api.e.videosFolder / "none.mov").string()}}, 404},
        {"a file outside the allowed folders",
         {{"dest-uid", s.track}, {"replace-uid", old}, {"path", s.outside.string()}}, 404},
        {"no replace-uid", {{"dest-uid", s.track}, {"path", s.longer}}, 404},
        {"a replace-uid that is no media", {{"dest-uid", s.track}, {"replace-uid", s.track}, {"path", s.longer}}, 404},
        {"a destination that is no track", {{"dest-uid", s.group}, {"replace-uid", old}, {"path", s.longer}}, 400},
        {"a file no handler plays",
         {{"dest-uid", s.track}, {"replace-uid", old}, {"path", (api.e.workFolder / "uid.bin").string()}}, 404},
        {"a placement that fails", {{"dest-uid", s.track}, {"replace-uid", old}, {"path", s.longer}, {"after-uid", 987654321}},
         500},
    };
    for (const Case& c : failures) {
        json body = c.body;
        body["req"] = "media.replace";
        EXPECT_EQ(api.act(body).status, c.status) << c.name;
        EXPECT_EQ(placeOf(api, old).first, "track1") << c.name << ": the replaced media stays";
    }
    EXPECT_TRUE(api.box.logged("[ERROR] Object not found"));

    // The new media keeps the old one's duration, whatever the values say.
    const ApiReply r = api.act({{"req", "media.replace"},
                                {"dest-uid", s.track},
                                {"replace-uid", old},
                                {"path", s.longer},
                                {"after-uid", -1},
                                {"values", {{"duration", 9.0}, {"time-offset", 1.25}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json made = parsed(r.body);
    const std::uint64_t uid = static_cast<std::uint64_t>(nkx::jpath::getInt64(made, "_uid", 0));
    EXPECT_NEAR(nkx::jpath::getDouble(made, "values.duration", 0), 1.0, 0.05);
    EXPECT_NEAR(nkx::jpath::getDouble(made, "values.source.duration", 0), 2.0, 0.05);
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(made, "values.time-offset", 0), 1.25);
    EXPECT_EQ(made.value("_varname", ""), "media2") << "the timeline's next number; the cue list counts its own";
    EXPECT_EQ(placeOf(api, old).first, "trash");
    EXPECT_EQ(placeOf(api, uid).first, "track1");
    // The log writes the time-offset with four decimals, so 1.25 appears as 1.2500.
    EXPECT_TRUE(api.box.logged(fmt::format("media.replace(dest-uid={},replace-uid={},path={},toff=1.2500", s.track,
                                           old, s.longer)));

    // A cue-list item replaced in its list.
    const ApiReply inList =
        api.act({{"req", "media.replace"}, {"dest-uid", s.list}, {"replace-uid", item}, {"path", s.longer}});
    ASSERT_EQ(inList.status, 200);
    EXPECT_EQ(placeOf(api, item).first, "trash");
    EXPECT_EQ(placeOf(api, static_cast<std::uint64_t>(nkx::jpath::getInt64(parsed(inList.body), "_uid", 0))),
              (std::pair<std::string, int>{"comp2", 0}));
}

TEST(ProjectMedia, MoveDeleteSeekPlayShow)
{
    ProjectApi api(true);
    ASSERT_TRUE(api.started);
    const MediaScene s = mediaScene(api);
    // Both clips go first, so b ends up before a in track1.
    const std::uint64_t a = addClip(api, s, s.track);
    const std::uint64_t b = addClip(api, s, s.track);
    const std::uint64_t item = addClip(api, s, s.list);
    ASSERT_TRUE(a != 0 && b != 0 && item != 0);

    struct Case {
        const char* name;
        json body;
        int status;
    };
    // The rows run in order. a moves to track2 with offset 4.5. b's failed placement answers 500
    // and writes no time. A track moved under its own media answers 400. media.set-time seeks the
    // timeline yet answers 501, as it does for an unknown uid. media.play answers 200 only for a
    // cue-list item. media.show answers 200 even for an unknown uid. A second delete of b, already
    // in the trash, answers 501.
    const Case cases[] = {
        {"media.move into another track",
         {{"req", "media.move"}, {"src-uid", a}, {"dest-uid", s.fadeTrack}, {"values", {{"time-offset", 4.5}}}}, 200},
        {"media.move of nothing", {{"req", "media.move"}, {"src-uid", 987654321}, {"dest-uid", s.track}}, 404},
        {"media.move into nothing", {{"req", "media.move"}, {"src-uid", b}, {"dest-uid", 987654321}}, 404},
        {"media.move whose placement fails",
         {{"req", "media.move"}, {"src-uid", b}, {"dest-uid", s.track}, {"after-uid", 987654321},
          {"values", {{"time-offset", 7.0}}}},
         500},
        {"media.move of a track into its own media",
         {{"req", "media.move"}, {"src-uid", s.track}, {"dest-uid", b}}, 400},
        {"media.set-time answers 501 after the seek", {{"req", "media.set-time"}, {"src-uid", b}, {"time", 0.6}}, 501},
        {"media.set-time of nothing", {{"req", "media.set-time"}, {"src-uid", 987654321}, {"time", 0.6}}, 501},
        {"media.play outside a cue list", {{"req", "media.play"}, {"src-uid", b}}, 501},
        {"media.play of a track", {{"req", "media.play"}, {"src-uid", s.track}}, 501},
        {"media.play of a cue-list item", {{"req", "media.play"}, {"src-uid", item}}, 200},
        {"media.show of a media", {{"req", "media.show"}, {"src-uid", b}, {"values", {{"show", false}}}}, 200},
        {"media.show of nothing", {{"req", "media.show"}, {"src-uid", 987654321}}, 200},
        {"media.delete", {{"req", "media.delete"}, {"src-uid", b}}, 200},
        {"media.delete of what is in the trash", {{"req", "media.delete"}, {"src-uid", b}}, 501},
        {"media.delete of nothing", {{"req", "media.delete"}, {"src-uid", 987654321}}, 501},
    };
    for (const Case& c : cases)
        EXPECT_EQ(api.act(c.body).status, c.status) << c.name;

    EXPECT_EQ(placeOf(api, a), (std::pair<std::string, int>{"track2", 0}));
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(api.values(a), "time-offset", 0), 4.5);
    EXPECT_EQ(placeOf(api, s.track).first, "comp1") << "no move below itself";
    EXPECT_FALSE(nkx::jpath::getBool(api.values(b), "show", true));
    EXPECT_DOUBLE_EQ(nkx::jpath::getDouble(api.values(b), "time-offset", -1), 0.0) << "a failed move writes no time";
    EXPECT_EQ(placeOf(api, b).first, "trash");
    EXPECT_TRUE(api.box.logged("[OK] parent=trash"));
    EXPECT_TRUE(api.box.logged("MEDIA set time uid="));
    // Reads the timeline's clock and the list's state through their atomics inside withProject.
    // The casts rely on both uids naming compositions, as made by mediaScene.
    const auto [time, listState] = api.withProject([&](Project& p) {
        return std::pair<double, int>{static_cast<project::Composition*>(p.findByUid(s.tl))->time.load(),
                                      static_cast<project::Composition*>(p.findByUid(s.list))->state.load()};
    });
    EXPECT_DOUBLE_EQ(time, 0.6) << "media.set-time seeked the timeline";
    EXPECT_EQ(listState, project::Composition::kPlaying) << "media.play went to the item";
}

} // namespace
} // namespace corvane
