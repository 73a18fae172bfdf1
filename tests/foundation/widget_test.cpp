/*
 * Tests the widget description helpers: the fixed vocabulary of widget type words, the builders
 * that assemble a JSON layout of sections, selects and options, and the layout validator shared by
 * the tests. Layouts are built with fromText, append, appendItem and addOption. A dump-and-parse
 * round trip must then give back an equal value, which shows generated texts were stored as values
 * and not spliced into JSON text.
 */
#include "foundation/widget/widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/layout_validator.h"

namespace {

using corvane::widget::json;
namespace widget = corvane::widget;

TEST(WidgetTest, VocabularyHasTwentyNineDistinctWords) {
  const std::set<std::string_view> words(widget::kTypes.begin(), widget::kTypes.end());
  // kTypes must hold 29 distinct words, so a duplicate entry would fail this count.
  EXPECT_EQ(words.size(), 29u);
  for (const char* w : {"section", "input-fader", "select", "switch", "btn-action", "sss",
                        "color_picker", "dropzone_target"})
    EXPECT_TRUE(widget::isType(w)) << w;
  // isType matches exactly and is case-sensitive, so "Section" is not a type.
  for (const char* w : {"", "Section", "button", "slider"}) EXPECT_FALSE(widget::isType(w)) << w;
  for (std::string_view c : widget::kContainers) EXPECT_TRUE(widget::isType(c));
  // Every container is also a type, but select is a plain widget and not a container.
  EXPECT_FALSE(widget::isContainer("select"));
}

TEST(WidgetTest, GeneratedTextsGoInAsValues) {
  // Quotes, a backslash, a newline and a non-ASCII character would break JSON if they were spliced
  // in as text.
  const std::string odd = "a \"quoted\" \\ name\n\u00e9";
  json layout;
  widget::append(layout, nullptr);
  // Appending null leaves the layout null rather than turning it into an array.
  EXPECT_TRUE(layout.is_null());

  json select = widget::fromText(R"({"type": "select", "path": "comp", "label": "C", "options": []})");
  widget::addOption(select, "", "none");
  widget::addOption(select, odd, odd);
  // An option value keeps its JSON type: 42 stays a number and is not turned into a string.
  widget::addOption(select, 42, "uid");
  json section = widget::fromText(R"({"type": "section", "label": "S"})");
  widget::appendItem(section, std::move(select));
  widget::append(layout, std::move(section));
  widget::append(layout, widget::fromText("{broken"));  // logged and skipped

  ASSERT_TRUE(layout.is_array());
  // The broken text added nothing, so the section is the only entry.
  ASSERT_EQ(layout.size(), 1u);
  const json back = json::parse(layout.dump());
  EXPECT_EQ(back, layout);
  // addOption appends in call order, so index 1 holds the odd text and index 2 holds 42.
  const json& options = back[0]["items"][0]["options"];
  EXPECT_EQ(options[1]["label"], odd);
  EXPECT_EQ(options[1]["value"], odd);
  EXPECT_EQ(options[2]["value"], 42);
  // The third argument of option becomes its "hide" array.
  EXPECT_EQ(widget::option("x", "X", {"a", "b"})["hide"], json::array({"a", "b"}));
  // commandObject puts the extra fields beside "command", and with none given only "command" is
  // set.
  EXPECT_EQ(widget::commandObject("inspector-load", {{"type", "corObj"}, {"uid", 7}}),
            json::parse(R"({"command": "inspector-load", "type": "corObj", "uid": 7})"));
  EXPECT_EQ(widget::commandObject("add-screen&load"), json::parse(R"({"command": "add-screen&load"})"));
}

// The shared validator itself: each broken description names its fault.
TEST(WidgetTest, ValidatorFindsBrokenDescriptions) {
  struct Case {
    const char* name;
    const char* layout;
    const char* values;
    const char* problem;  // part of the expected text; "" for a sound description
  };
  const Case cases[] = {
      {"null", "null", "null", ""},
      {"sound", R"([{"type": "section", "items": [{"type": "edit", "path": "a"}],
                    "extra": {"type": "switch", "path": "b"}},
                   {"type": "select", "path": "c", "label": "C",
                    "options": [{"value": 1, "label": "x", "hide": ["a"]}]},
                   {"type": "switch", "path": "d", "hide": ["", "a,c"]},
                   {"type": "btn-command", "path": "_button", "value": {"command": "x"}}])",
       R"({"a": "", "b": true, "c": 1, "d": false})", ""},
      {"not an array", R"({"type": "edit"})", "null", "neither null nor an array"},
      {"unknown nested type", R"([{"type": "collapse-section", "items": [{"type": "slider"}]}])",
       "null", "layout[0] (collapse-section).items[0] (slider): unknown widget type"},
      {"unknown extra type", R"([{"type": "section", "items": [], "extra": {"type": "knob"}}])",
       "null", "unknown widget type"},
      {"no type", R"([{"path": "a"}])", "null", "no text \"type\""},
      {"container without items", R"([{"type": "inline-section"}])", "null", "without \"items\""},
      {"option hides a missing path", R"([{"type": "select", "path": "a", "label": "",
          "options": [{"value": "v", "label": "l", "hide": ["b"]}]}])", "null", "hides \"b\""},
      {"switch hides a missing path", R"([{"type": "switch", "path": "a", "hide": ["", "a,zz"]}])",
       "null", "hides \"zz\""},
      {"switch hide not two", R"([{"type": "switch", "path": "a", "hide": ["a"]}])", "null",
       "not two texts"},
      {"option without label", R"([{"type": "select", "path": "a", "options": [{"value": 1}]}])",
       "null", "without a text \"label\""},
      {"path names no value", R"([{"type": "edit", "path": "x.y"}])", R"({"x": {}})",
       "path \"x.y\" names no value"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // checkLayout returns a list of problem texts. A row passes when one of them contains the
    // expected part, and a path such as layout[0] (collapse-section).items[0] (slider) locates a
    // nested fault.
    const auto problems = corvane::test::checkLayout(json::parse(tc.layout), json::parse(tc.values));
    if (std::string(tc.problem).empty()) {
      EXPECT_THAT(problems, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(problems, ::testing::Contains(::testing::HasSubstr(tc.problem)));
    }
  }
}

}  // namespace
