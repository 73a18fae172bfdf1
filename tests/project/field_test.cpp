// Fields: the rectangle on their screen's canvas, the screen they resolve
// to, and the "count" rule of their value hook.

#include <gtest/gtest.h>

#include "foundation/nkx/jpath.h"
#include "project/field.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "support/layout_validator.h"

namespace corvane {
namespace {

using project::e_rect;
using project::Field;
using project::Screen;
using test::ProjectFixture;

// Each case sets the canvas size as text on screen1 and merges box values over the field's
// defaults, then reads the rectangle as x, y, w, h. Percent sizes are of the canvas: 50% of 1920
// by 1080 gives 960 by 540, centred at 480, 270.
TEST(Field, RectangleOnTheCanvas) {
  struct Case {
    const char* name;
    const char* w;  // canvas
    const char* h;
    json box;  // box values over the defaults
    e_rect want;
  };
  // Worked: offsets add after anchoring, so x is 480 + 10 = 490 and y is 270 - 108 = 162; an odd
  // canvas halves each part apart, 1921/2 - 101/2 = 960 - 50 = 910; BR gives 1920 - 200 = 1720 and
  // 1080 - 100 = 980; an unknown anchor keeps only the offsets with zero size, and an empty one
  // gives all zeros; a width without a number is 0, placed at 960.
  const Case cases[] = {
      {"entire screen", "1920", "1080", json::object(), {0, 0, 1920, 1080}},
      {"centred halves", "1920", "1080",
       {{"entire-screen", false}, {"w", "50%"}, {"h", "50%"}}, {480, 270, 960, 540}},
      {"offsets with units", "1920", "1080",
       {{"entire-screen", false}, {"w", "50%"}, {"h", "50%"}, {"x", "10"}, {"y", "-10%"}},
       {490, 162, 960, 540}},
      {"odd canvas, halves truncated apart", "1921", "1081",
       {{"entire-screen", false}, {"w", "101"}, {"h", "101"}}, {910, 490, 101, 101}},
      {"bottom right", "1920", "1080",
       {{"entire-screen", false}, {"w", "200"}, {"h", "100"}, {"align", "BR"}},
       {1720, 980, 200, 100}},
      {"top", "1920", "1080",
       {{"entire-screen", false}, {"w", "200"}, {"h", "100"}, {"align", "T"}}, {860, 0, 200, 100}},
      {"centre left", "1920", "1080",
       {{"entire-screen", false}, {"w", "200"}, {"h", "100"}, {"align", "CL"}},
       {0, 490, 200, 100}},
      {"unknown anchor", "1920", "1080",
       {{"entire-screen", false}, {"w", "200"}, {"h", "100"}, {"x", "7"}, {"y", "9"}, {"align", "X"}},
       {7, 9, 0, 0}},
      {"empty anchor", "1920", "1080",
       {{"entire-screen", false}, {"w", "200"}, {"h", "100"}, {"align", ""}}, {0, 0, 0, 0}},
      {"canvas width 0", "0", "1080", json::object(), {0, 0, 0, 0}},
      {"no number in the size", "1920", "1080",
       {{"entire-screen", false}, {"w", "wide"}, {"h", "50%"}}, {960, 270, 0, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    auto* screen = f.project->findByPath<Screen>("screen1");
    auto* field = f.project->findByPath<Field>("field1");
    nkx::jpath::set(screen->values(), "w", c.w);
    nkx::jpath::set(screen->values(), "h", c.h);
    ASSERT_TRUE(field->setValues(json{{"box", c.box}}));
    EXPECT_EQ(field->getRect(), c.want);
    // getRect also resolves which screen the field uses.
    EXPECT_EQ(field->screen, screen);
  }
}

// The screen reference resolves with or without the $[screens]/ prefix; an unknown or empty
// reference falls back to the fixture's screen1.
TEST(Field, ScreenResolution) {
  struct Case {
    const char* name;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"prefixed name", "$[screens]/screen2", "screen2"},
      {"bare name", "screen2", "screen2"},
      {"unknown name", "$[screens]/screen9", "screen1"},
      {"empty", "", "screen1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    f.project->addChild<Screen>("screen2");
    auto* field = f.project->findByPath<Field>("field1");
    nkx::jpath::set(field->values(), "screen", c.ref);
    nkx::jpath::set(field->values(), "box.z", "3");
    // getRect is the call that resolves the screen; its rectangle is not checked here.
    field->getRect();
    ASSERT_NE(field->screen, nullptr);
    EXPECT_EQ(field->screen->name(), c.want);
  }
}

// With no screen at all, getRect gives an empty rectangle and clears a screen pointer set
// beforehand, and a project update stores screen-uid 0, where the -1 default would mean the value
// is missing.
TEST(Field, WithoutScreensHasNoScreen) {
  ProjectFixture f(test::single(), false);
  auto* field = f.project->addChild<Field>("field1");
  field->screen = reinterpret_cast<Screen*>(field);  // anything but null
  EXPECT_EQ(field->getRect(), e_rect{});
  EXPECT_EQ(field->screen, nullptr);
  f.project->update(0.0);
  EXPECT_EQ(nkx::jpath::getInt64(field->values(), "screen-uid", -1), 0);
}

// z takes the leading number of the box's z text, so "4 deep" gives 4.
TEST(Field, ZComesFromTheBox) {
  ProjectFixture f(test::single());
  f.project->update(0.0);
  auto* field = f.project->findByPath<Field>("field1");
  nkx::jpath::set(field->values(), "box.z", "4 deep");
  field->getRect();
  EXPECT_EQ(field->z, 4);
}

TEST(Field, CountIsClamped) {
  struct Case {
    const char* name;
    json value;
    json want;
  };
  const Case cases[] = {
      {"above", 250, 100}, {"below", -3, 0}, {"float", 7.9, 7}, {"in range", 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f(test::single());
    auto* field = f.project->findByPath<Field>("field1");
    nkx::jpath::set(field->values(), "count", 5);
    ASSERT_TRUE(field->setValues(json{{"count", c.value}}));
    EXPECT_EQ(field->values()["count"], c.want);
    EXPECT_TRUE(field->values()["count"].is_number_integer());
  }
  // A plain name passes through setValues, while setValue refuses the name key.
  ProjectFixture f(test::single());
  auto* field = f.project->findByPath<Field>("field1");
  ASSERT_TRUE(field->setValues(json{{"name", "Left wall"}}));
  EXPECT_EQ(field->values()["name"], "Left wall");
  EXPECT_FALSE(field->setValue("name", "x"));
}

TEST(Field, Layout) {
  ProjectFixture f(test::single());
  auto* field = f.project->findByPath<Field>("field1");
  // _varname in values equals the object name field1.
  EXPECT_TRUE(test::checkLayout(field->getLayout(), field->values()).empty());
  EXPECT_EQ(field->values()["_varname"], "field1");
}

}  // namespace
}  // namespace corvane
