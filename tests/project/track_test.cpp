// Groups and tracks: their values, their value hooks, the defaults a track
// gives a new media, and their inspectors.

#include <gtest/gtest.h>

#include "foundation/nkx/jpath.h"
#include "project/group.h"
#include "project/project_fixture.h"
#include "project/recording_media.h"
#include "project/timeline.h"
#include "project/track.h"
#include "support/layout_validator.h"

namespace corvane {
namespace {

using project::Group;
using project::Timeline;
using project::Track;
using test::ProjectFixture;
using test::RecordingMedia;

// The defaults keep their JSON kinds: fade times and mapping coordinates are integers and the
// audio volume is a float. A track under a group still reports the Track base type.
TEST(Track, DefaultsKeepTheirKinds) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  auto* track = tl->addChild<Group>("group1")->addChild<Track>("track1");
  EXPECT_TRUE(track->values()["def"]["fade"]["in_time"].is_number_integer());
  EXPECT_TRUE(track->values()["def"]["mapping"]["x"].is_number_integer());
  EXPECT_TRUE(track->values()["audio"]["volume"].is_number_float());
  EXPECT_EQ(std::string(track->baseTypeName()), "class corvane::project::Track");
}

TEST(Track, ApplyDefaults) {
  struct Case {
    const char* name;
    json track;      // track values over the defaults
    json media;      // media values before
    json want;       // media values after
  };
  // With both switches off, the media only gets an empty mapping field. Mapping turned on copies
  // the track's integer defaults as strings. Fade turned on copies floats and type "none". A
  // screen-field default fills only an empty field and never replaces an existing one.
  const Case cases[] = {
      {"both off", json::object(), json::object(), {{"mapping", {{"field", ""}}}}},
      {"mapping on with the track's integers",
       {{"def", {{"mapping", {{"use", true}}}}}},
       json::object(),
       json::parse(R"({"mapping": {"field": "", "type": "fit", "pos": "center", "x": "0",
           "y": "0", "w": "0", "h": "0", "z": "0"}})")},
      {"fade on",
       {{"def", {{"fade", {{"use", true}}}}}},
       json::object(),
       json::parse(R"({"mapping": {"field": ""}, "fade": {"in_time": 1.0, "out_time": 1.0,
           "cross_time": 1.0, "type": "none"}})")},
      {"existing field kept, default field given to an empty one",
       {{"def", {{"screen-field", "$[fields]/field2"}}}},
       {{"mapping", {{"field", "$[fields]/field1"}}}},
       {{"mapping", {{"field", "$[fields]/field1"}}}}},
      {"empty field takes the track's",
       {{"def", {{"screen-field", "$[fields]/field2"}}}},
       {{"mapping", {{"field", ""}}}},
       {{"mapping", {{"field", "$[fields]/field2"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    auto* track = f.project->addChild<Timeline>("comp1")->addChild<Track>("track1");
    // merge_patch lays the case values over the track's defaults, so everything the case leaves
    // out keeps its default.
    track->values().merge_patch(c.track);
    auto* media = track->addChild<RecordingMedia>("m1");
    // The media values are replaced outright, so the before state is exactly the case's.
    media->values() = c.media;
    EXPECT_TRUE(Track::applyDefaults(*track, media));
    EXPECT_EQ(media->values(), c.want);
  }
  ProjectFixture f(test::single());
  // A null media is refused with false; the track here is a parentless temporary.
  EXPECT_FALSE(Track::applyDefaults(Track(nullptr, "t"), nullptr));
}

TEST(Track, VarnameKeepsTheTrackPrefix) {
  ProjectFixture f(test::single());
  auto* track = f.project->addChild<Timeline>("comp1")->addChild<Track>("track1");
  track->getLayout();
  // After the layout is fetched, a bare number as the varname renames the track with its "track"
  // prefix kept and logs the change.
  ASSERT_TRUE(track->setValues(json{{"_varname", "4"}}));
  EXPECT_EQ(track->name(), "track4");
  EXPECT_TRUE(f.box.logged("Set varname from track1 to 4"));
  // Any command name is accepted and logged.
  EXPECT_TRUE(track->command("x"));
  EXPECT_TRUE(f.box.logged("Command = x"));
}

TEST(Group, ValueHookLogsAndStores) {
  ProjectFixture f(test::single());
  auto* group = f.project->addChild<Timeline>("comp1")->addChild<Group>("group1");
  ASSERT_TRUE(group->setValues(json{{"alpha", 50.0}}));
  EXPECT_EQ(group->values()["alpha"], 50.0);
  // The hook logs the old and new values, starting from the group's alpha default of 100.0.
  EXPECT_TRUE(f.box.logged("Changing alpha from 100.0 to 50.0"));
  group->getLayout();
  ASSERT_TRUE(group->setValues(json{{"_varname", "9"}}));
  // Setting a varname on a group is accepted, but the group's name does not change.
  EXPECT_EQ(group->name(), "group1");  // a group keeps its name
  // A single-value write of alpha is refused, although the same key goes through setValues.
  EXPECT_FALSE(group->setValue("alpha", 1));
}

TEST(GroupAndTrack, Layouts) {
  ProjectFixture f(test::single());
  auto* tl = f.project->addChild<Timeline>("comp1");
  auto* group = tl->addChild<Group>("group1");
  auto* track = group->addChild<Track>("track1");
  EXPECT_TRUE(test::checkLayout(group->getLayout(), group->values()).empty());
  const json layout = track->getLayout();
  EXPECT_TRUE(test::checkLayout(layout, track->values()).empty());
  // The fifth layout entry starts with one item. Once an ASIO interface with channel names is set,
  // a second item appears whose options label channel 1 as "CH01 Main L".
  EXPECT_EQ(layout[4]["items"][0]["items"].size(), 1u);
  f.engine.setAudioInterface("asio");
  f.engine.setAsioChannelNames({"Main L"});
  const json asio = track->getLayout();
  EXPECT_EQ(asio[4]["items"][0]["items"][1]["options"][1]["label"], "CH01 Main L");
}

}  // namespace
}  // namespace corvane
