// The mapping step of a media's tick: the field it names (directly, through
// its track or its composition), the screen and rectangle it takes from it,
// and the media's own placement with "mapping.field-override".

#include <gtest/gtest.h>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "project/field.h"
#include "project/project.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "project/track.h"
#include "synthetic_media.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;
using project::e_rect;
using project::Field;
using project::Screen;
using test::ProjectFixture;
using test::SyntheticMedia;

// Each case builds its own Stage, so field, timeline and media settings written for one case can't
// carry over into the next; sizes and percentages are written as text, as the project stores them.
struct Stage {
  Stage() : f(test::single()) {
    screen = f.project->findByPath<Screen>("screen1");
    field = f.project->findByPath<Field>("field1");
    jp::set(screen->values(), "w", "1920");
    jp::set(screen->values(), "h", "1080");
    timeline = f.project->addChild<project::Timeline>("comp1");
  }
  // A half-size field in the middle of the screen: (480, 270, 960, 540).
  void halfField() {
    jp::set(field->values(), "box.entire-screen", false);
    jp::set(field->values(), "box.w", "50%");
    jp::set(field->values(), "box.h", "50%");
  }
  // The load check is an EXPECT rather than an ASSERT because the helper returns a value; a failed
  // load shows up and the case still goes on to the mapping checks.
  SyntheticMedia* addMedia(Obj* owner, const json& settings) {
    auto* media = owner->addChild<SyntheticMedia>("media");
    EXPECT_TRUE(media->load(L"synthetic:2", settings));
    return media;
  }
  // updateMapping uses the field's stored rect, so it is refreshed here first; without this,
  // changes made by halfField would not reach the mapping.
  const Media::e_mapping& map(SyntheticMedia* media) {
    field->rect = field->getRect();  // what the project tick does first
    media->updateMapping();
    return media->mapping();
  }
  ProjectFixture f;
  Screen* screen = nullptr;
  Field* field = nullptr;
  project::Timeline* timeline = nullptr;
};

TEST(MediaMapping, OverrideRectangles) {
  struct Case {
    const char* name;
    json mapping;  // the media's "mapping." settings
    e_rect want;
  };
  // Override sizes and offsets are taken from the screen, not the field: BR with 960x540 gives
  // (1920-960, 1080-540), and y of 5% is 54 of 1080. For "C", each half is truncated on its own:
  // 960-50=910 and 540-50=490. An unknown or empty code shifts the field's (480, 270) by x and y,
  // for example 480+7=487 and 270-9=261.
  const Case cases[] = {
      {"BR of half the screen",
       {{"entire-screen", false}, {"align", "BR"}, {"w", "50%"}, {"h", "50%"}},
       {960, 540, 960, 540}},
      {"TL moved by 10 and 5%",
       {{"entire-screen", false}, {"align", "TL"}, {"w", "100"}, {"h", "50"}, {"x", "10"},
        {"y", "5%"}},
       {10, 54, 100, 50}},
      {"centre, halves truncated apart",
       {{"entire-screen", false}, {"align", "C"}, {"w", "101"}, {"h", "101"}},
       {910, 490, 101, 101}},
      {"top centre",
       {{"entire-screen", false}, {"align", "T"}, {"w", "200"}, {"h", "100"}},
       {860, 0, 200, 100}},
      {"entire screen", {{"entire-screen", true}, {"align", "BR"}, {"w", "10"}}, {0, 0, 1920, 1080}},
      // An unknown code keeps the field's rectangle and only moves it.
      {"unknown code",
       {{"entire-screen", false}, {"align", "XX"}, {"w", "10"}, {"h", "10"}, {"x", "7"}, {"y", "-9"}},
       {487, 261, 960, 540}},
      {"empty code",
       {{"entire-screen", false}, {"align", ""}, {"x", "1"}, {"y", "2"}}, {481, 272, 960, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    s.halfField();
    // Every case also sets scaling and orientation, so the checks below show that these still come
    // from the media's own settings when its rectangle is overridden.
    json settings = {{"mapping", c.mapping}};
    settings["mapping"]["field"] = "field1";
    settings["mapping"]["field-override"] = true;
    settings["mapping"]["scaling"] = "fit";
    settings["mapping"]["orientation"] = {{"angle", 90}, {"flip-h", true}};
    SyntheticMedia* media = s.addMedia(s.timeline, settings);
    const Media::e_mapping& m = s.map(media);
    EXPECT_EQ(m.rect, c.want);
    EXPECT_EQ(m.screen, s.screen);
    EXPECT_TRUE(m.scissor);
    EXPECT_EQ(m.scaling, "fit");
    EXPECT_EQ(m.angle, 90.0f);
    EXPECT_TRUE(m.flipH);
    EXPECT_FALSE(m.flipV);
  }
}

// The media's own name is tried first, then its track's, then its composition's. In "unknown name"
// the composition does name field1, but the media's field9 is still used and nothing is found.
TEST(MediaMapping, FieldByNameTrackOrComposition) {
  struct Case {
    const char* name;
    const char* mediaField;
    const char* trackField;  // null: the media sits directly in the timeline
    const char* compField;
    bool found;
  };
  const Case cases[] = {
      {"bare name", "field1", nullptr, "", true},
      {"with the fields prefix", "$[fields]/field1", nullptr, "", true},
      {"unknown name", "field9", nullptr, "field1", false},
      {"prefix alone", "$[fields]/", nullptr, "", false},
      {"from the track", "", "$[fields]/field1", "", true},
      {"from the composition", "", "", "field1", true},
      {"none anywhere", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    s.halfField();
    // Without an override, scaling, angle and flips come from the field, so they are checked
    // against these values and not against the media's defaults.
    jp::set(s.field->values(), "mapping.scaling", "crop-fill");
    jp::set(s.field->values(), "orientation.angle", 180);
    jp::set(s.field->values(), "orientation.flip-v", true);
    jp::set(s.timeline->values(), "def.field", c.compField);
    Obj* owner = s.timeline;
    if (c.trackField != nullptr) {
      owner = s.timeline->addChild<project::Track>("track1");
      jp::set(owner->values(), "def.field", c.trackField);
    }
    SyntheticMedia* media = s.addMedia(owner, {{"mapping", {{"field", c.mediaField}}}});
    const Media::e_mapping& m = s.map(media);
    // The quad size is checked before the found branch, so it is expected even when no field or
    // screen is found.
    EXPECT_EQ(m.quadW, 16.0f);
    EXPECT_EQ(m.quadH, 8.0f);
    if (!c.found) {
      EXPECT_EQ(m.screen, nullptr);
      continue;
    }
    EXPECT_EQ(m.screen, s.screen);
    EXPECT_EQ(m.rect, (e_rect{480, 270, 960, 540}));
    EXPECT_EQ(m.scaling, "crop-fill");
    EXPECT_EQ(m.angle, 180.0f);
    EXPECT_FALSE(m.flipH);
    EXPECT_TRUE(m.flipV);
    EXPECT_TRUE(m.scissor);
  }
}

TEST(MediaMapping, FieldLeavesTheMediaNotDrawnWithoutAProject) {
  // Outside a project the step changes nothing: the media keeps no screen.
  corvane::Group root(nullptr, "root");
  auto* media = root.addChild<SyntheticMedia>("media");
  ASSERT_TRUE(media->load(L"synthetic:2", {{"mapping", {{"field", "field1"}}}}));
  media->updateMapping();
  EXPECT_EQ(media->mapping().screen, nullptr);
  EXPECT_EQ(media->mapping().quadW, 0.0f);
}

TEST(MediaMapping, OverrideWithoutAFieldScreenKeepsTheField) {
  // A field whose screen is gone: the override has no screen size to use.
  Stage s;
  SyntheticMedia* media = s.addMedia(
      s.timeline, {{"mapping", {{"field", "field1"}, {"field-override", true}, {"entire-screen", false},
                                {"align", "TL"}, {"w", "10"}, {"h", "10"}}}});
  s.field->rect = s.field->getRect();
  // The screen is removed only after the rect has been computed, so the field keeps a full
  // 1920x1080 rect but has no screen left for the override's TL 10x10 to use.
  s.field->screen = nullptr;
  media->updateMapping();
  EXPECT_EQ(media->mapping().screen, nullptr);
  // halfField was not called, so the mapping keeps the field's full-screen rectangle unchanged.
  EXPECT_EQ(media->mapping().rect, (e_rect{0, 0, 1920, 1080}));
}

}  // namespace
}  // namespace corvane
