/*
 * Tests DisplayList, which turns monitor rectangles into named displays ("DISPLAY1", "DISPLAY2",
 * …) and a bounding box, and scales sizes to fit that box with fitScale. enumerate reads an X
 * server or, when none is reached, the CORVANE_DISPLAYS variable, with a single 1920x1080 primary
 * display as the last resort. EnvVar sets or clears a variable for one scope and restores its
 * earlier state. The last test checks the build's version strings by key.
 */
#include "foundation/nkx/win/display_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "foundation/nkx/win/version_string.h"

namespace {

using corvane::platform::display::Monitor;
using nkx::win::DisplayList;

// Only the position, size and primary flag are set; these are the fields the tests compare.
Monitor rect(int32_t x, int32_t y, int32_t w, int32_t h, bool primary = false) {
  Monitor m;
  m.x = x;
  m.y = y;
  m.w = w;
  m.h = h;
  m.primary = primary;
  return m;
}

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  // The earlier value is saved before the change so the destructor can restore it; a null value
  // unsets the variable.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a pointer, not copied, so the caller's string must outlive the EnvVar; the tests pass
  // literals.
  const char* name_;
  // Empty means the variable was unset before, so the destructor unsets it.
  std::optional<std::string> old_;
};

TEST(DisplayListTest, TwoMonitorsSideBySide) {
  DisplayList list;
  // The second monitor starts 200 above the first, so the box spans y -200 to 1080 (height 1280)
  // and x 0 to 3200. fitScale(1600, 1000) = min(1600/3200, 1000/1280) = 0.5.
  list.enumerateFrom({rect(0, 0, 1920, 1080, true), rect(1920, -200, 1280, 1024)});
  ASSERT_EQ(list.displays.size(), 2u);
  EXPECT_EQ(list.displays[0].name, "DISPLAY1");
  EXPECT_EQ(list.displays[1].name, "DISPLAY2");
  EXPECT_TRUE(list.displays[0].primary);
  EXPECT_FALSE(list.displays[1].primary);
  EXPECT_EQ(list.displays[1].x, 1920);
  EXPECT_EQ(list.displays[1].y, -200);
  EXPECT_EQ(list.displays[1].w, 1280);
  EXPECT_EQ(list.displays[1].h, 1024);
  EXPECT_EQ(list.minX, 0);
  EXPECT_EQ(list.minY, -200);
  EXPECT_EQ(list.maxRight, 3200);
  EXPECT_EQ(list.maxBottom, 1080);
  EXPECT_EQ(list.width, 3200);
  EXPECT_EQ(list.height, 1280);
  EXPECT_DOUBLE_EQ(list.fitScale(1600, 1000), 0.5);
}

TEST(DisplayListTest, FitScaleTakesTheSmallerRatio) {
  DisplayList list;
  list.enumerateFrom({rect(0, 0, 1000, 500)});
  struct Case {
    const char* name;
    double w, h, scale;
  };
  // Box 1000x500: 500/1000 = 0.5 against 1000/500 = 2, so 0.5. 1000/1000 = 1 against 100/500 =
  // 0.2, so 0.2. A 0.2 tie takes the width. 4000/1000 = 4 against 4000/500 = 8, so 4.
  const Case cases[] = {
      {"width limits", 500, 1000, 0.5},
      {"height limits", 1000, 100, 0.2},
      {"tie takes the width", 200, 100, 0.2},
      {"larger area", 4000, 4000, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(list.fitScale(c.w, c.h), c.scale);
  }
}

TEST(DisplayListTest, EmptyListHasAZeroBox) {
  DisplayList list;
  list.enumerateFrom({rect(10, 10, 100, 100)});
  // An empty list gives a zero box, and fitScale returns 0 instead of dividing by zero.
  list.enumerateFrom({});  // a filled list is emptied first
  EXPECT_TRUE(list.displays.empty());
  EXPECT_EQ(list.minX, 0);
  EXPECT_EQ(list.minY, 0);
  EXPECT_EQ(list.maxRight, 0);
  EXPECT_EQ(list.maxBottom, 0);
  EXPECT_EQ(list.width, 0);
  EXPECT_EQ(list.height, 0);
  EXPECT_EQ(list.fitScale(1600, 1000), 0.0);
}

TEST(DisplayListTest, HugeRectanglesDoNotOverflowTheBox) {
  DisplayList list;
  // INT32_MAX - 10 + INT32_MAX would overflow int32, so the right edge is expected to clamp at
  // INT32_MAX. The width from INT32_MIN to that edge clamps the same way.
  list.enumerateFrom({rect(INT32_MAX - 10, 0, INT32_MAX, 100), rect(INT32_MIN, 0, 10, 100)});
  EXPECT_EQ(list.maxRight, INT32_MAX);
  EXPECT_EQ(list.minX, INT32_MIN);
  EXPECT_EQ(list.width, INT32_MAX);
}

TEST(DisplayListTest, EnumerateWithoutDisplayUsesTheEnvironmentOrTheDefault) {
  // DISPLAY is unset so that no X server is tried.
  EnvVar noX("DISPLAY", nullptr);
  struct Case {
    const char* name;
    const char* env;
    std::vector<Monitor> expected;
  };
  // The variable holds "x,y,w,h" entries joined by ";", and the first entry becomes primary. Text
  // that does not parse gives the default display.
  const Case cases[] = {
      {"no variable", nullptr, {rect(0, 0, 1920, 1080, true)}},
      {"two displays", "0,0,1920,1080;1920,0,1280,720",
       {rect(0, 0, 1920, 1080, true), rect(1920, 0, 1280, 720)}},
      {"unusable text", "0,0,wide,1080", {rect(0, 0, 1920, 1080, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to each iteration, so the variable is restored before the next case.
    EnvVar displays("CORVANE_DISPLAYS", c.env);
    DisplayList list;
    list.enumerate();
    ASSERT_EQ(list.displays.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(list.displays[i].name, "DISPLAY" + std::to_string(i + 1));
      EXPECT_EQ(list.displays[i].x, c.expected[i].x);
      EXPECT_EQ(list.displays[i].y, c.expected[i].y);
      EXPECT_EQ(list.displays[i].w, c.expected[i].w);
      EXPECT_EQ(list.displays[i].h, c.expected[i].h);
      EXPECT_EQ(list.displays[i].primary, c.expected[i].primary);
    }
  }
}

TEST(DisplayListTest, UnreachableXServerFallsBackToTheEnvironment) {
  // No X server is expected at ":399", so the variable's single display is used and marked
  // primary.
  EnvVar deadX("DISPLAY", ":399");
  EnvVar displays("CORVANE_DISPLAYS", "100,50,800,600");
  DisplayList list;
  list.enumerate();
  ASSERT_EQ(list.displays.size(), 1u);
  EXPECT_EQ(list.minX, 100);
  EXPECT_EQ(list.minY, 50);
  EXPECT_EQ(list.width, 800);
  EXPECT_EQ(list.height, 600);
  EXPECT_TRUE(list.displays[0].primary);
}

TEST(VersionStringTest, KeysOfTheBuild) {
  struct Case {
    const char* key;
    std::string value;
  };
  // The unknown key and the empty key both return the same error text.
  const Case cases[] = {
      {"ProductVersion", CORVANE_VERSION},
      {"FileVersion", CORVANE_VERSION},
      {"ProductName", "Corvane2"},
      {"Comments", "<<error-2>>"},
      {"", "<<error-2>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(nkx::win::getVersionString(c.key), c.value);
  }
}

}  // namespace
