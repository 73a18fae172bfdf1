// A media's commands and cue actions: which cue follows a cue, what the
// enter and leave actions do to the composition, the next cue and the
// screens, the "reset" command and renames through "_varname".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media_rig.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "support/engine_sandbox.h"

namespace {

using corvane::json;
using corvane::Media;
using corvane::test::addMedia;
using corvane::test::CueRig;
using corvane::test::TestMedia;
namespace jp = nkx::jpath;
namespace project = corvane::project;

// Each row builds a fresh three-cue list, sets the list's loop flag and one cue's leave action,
// and checks which cue getNextCue picks. Ids in "action.finish.id" count from 1, while "from" and
// "next" count from 0.
TEST(MediaCommands, NextCue) {
  struct Row {
    int from;  // 0-based cue
    const char* type;
    // Either a string or a number; the last row shows that the number 3 acts like "3".
    json id;
    bool loop;
    int next;  // -1: none
  };
  // Examples: "custom" from cue 2 gives none, or cue 0 when the list loops. Jump to "3" from cue 0
  // gives index 2. The ids "9", "0", "x" and "2x" fall back to the following cue, so from the last
  // cue they give none. "stop" still names the following cue.
  const Row rows[] = {
      {0, "custom", "", false, 1},        {1, "custom", "", false, 2},
      {2, "custom", "", false, -1},       {2, "custom", "", true, 0},
      {0, "jump-to-cue", "3", false, 2},  {2, "jump-to-cue", "1", false, 0},
      {0, "jump-to-cue", "2", false, 1},  {0, "jump-to-cue", "9", false, 1},
      {0, "jump-to-cue", "0", false, 1},  {0, "jump-to-cue", "x", false, 1},
      {0, "jump-to-cue", "2x", false, 1}, {2, "jump-to-cue", "x", false, -1},
      {0, "jump-to-cue", 3, false, 2},    {1, "stop", "1", false, 2},
  };
  for (const Row& row : rows) {
    // The rig is rebuilt for every row so that the loop flag and actions of an earlier row never
    // leak into the next.
    CueRig rig(3);
    // The loop flag lives on the list's values, not on a cue.
    jp::set(rig.list->values(), "loop", row.loop);
    Media* from = rig.cues[static_cast<std::size_t>(row.from)];
    jp::set(from->values(), "action.finish.type", row.type);
    jp::set(from->values(), "action.finish.id", row.id);
    // A negative "next" stands for no cue and maps to nullptr.
    Media* expected = row.next < 0 ? nullptr : rig.cues[static_cast<std::size_t>(row.next)];
    // The streamed fields identify which row failed.
    EXPECT_EQ(from->getNextCue(), expected) << row.from << " " << row.type << " " << row.id;
  }
  // A media outside a cue list has no next cue.
  corvane::Group root(nullptr, "root");
  // The media sits in a Timeline, not a cue list.
  auto* timeline = root.addChild<project::Timeline>("comp1");
  TestMedia* a = addMedia(*timeline, "media1", 10.0);
  // A following sibling exists, yet no next cue is reported, so a following media alone is not
  // enough.
  addMedia(*timeline, "media2", 10.0);
  EXPECT_EQ(a->getNextCue(), nullptr);
}

// A cue list that records the script lines its cues send it.
class RecordingCueList : public project::CueList {
 public:
  using CueList::CueList;
  // Records each line in arrival order and reports success without running anything, so the test
  // sees exactly what a custom action sends.
  bool executeScript(const std::string& text) override {
    lines.push_back(text);
    return true;
  }
  std::vector<std::string> lines;
};

// Each row runs one action on the first of three cues in a playing list. It then checks the list's
// state, the script lines received, and which cues have started after one clock step.
TEST(MediaCommands, Actions) {
  struct Row {
    const char* what;
    int kind;  // 1 enter, 2 leave
    json action;
    std::int32_t state;               // the cue list's state afterwards
    std::vector<std::string> lines;   // script lines it received
    std::vector<int> started;         // cue states after the next tick
  };
  // A custom leave action sends each non-empty line of its code ("go\n\nnow" gives two lines) and
  // starts the following cue, while a custom enter action starts nothing. "stop" takes the list to
  // state 0 and "pause" to state 2, and 1 means unchanged. A jump to "3" starts the third cue on
  // enter or leave, and a jump to the cue itself starts nothing. Kind 3 runs no action yet still
  // returns true.
  const Row rows[] = {
      {"leave custom", 2, {{"type", "custom"}, {"code", "go\n\nnow"}}, 1, {"go", "now"}, {0, 1, 0}},
      {"leave custom empty", 2, {{"type", "custom"}}, 1, {}, {0, 1, 0}},
      {"enter custom", 1, {{"type", "custom"}, {"code", "hello"}}, 1, {"hello"}, {0, 0, 0}},
      {"leave stop", 2, {{"type", "stop"}}, 0, {}, {0, 0, 0}},
      {"enter pause", 1, {{"type", "pause"}}, 2, {}, {0, 0, 0}},
      {"leave jump", 2, {{"type", "jump-to-cue"}, {"id", "3"}}, 1, {}, {0, 0, 1}},
      {"enter jump", 1, {{"type", "jump-to-cue"}, {"id", "3"}}, 1, {}, {0, 0, 1}},
      {"enter jump to itself", 1, {{"type", "jump-to-cue"}, {"id", "1"}}, 1, {}, {0, 0, 0}},
      {"other kinds", 3, {{"type", "stop"}}, 1, {}, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    // Each row builds its own engine, with the sandbox supplying the work and documents
    // directories.
    corvane::test::EngineSandbox sandbox;
    corvane::Engine engine("engine", sandbox.work, sandbox.documents);
    auto* proj = engine.addChild<corvane::Project>("project", false);
    auto* list = proj->addChild<RecordingCueList>("comp1");
    // The list starts playing so that a stop or pause shows up as a changed state.
    list->state = project::Composition::kPlaying;
    std::vector<TestMedia*> cues;
    for (int i = 1; i <= 3; ++i) cues.push_back(addMedia(*list, "media" + std::to_string(i), 10.0));
    // Kind 1 writes the settings under action.start; any other kind, 3 included, writes them under
    // action.finish.
    const std::string prefix = row.kind == 1 ? "action.start." : "action.finish.";
    for (const auto& [key, value] : row.action.items()) jp::set(cues[0]->values(), prefix + key, value);

    EXPECT_TRUE(cues[0]->runActions(row.kind)) << row.what;
    EXPECT_EQ(list->state.load(), row.state) << row.what;
    EXPECT_EQ(list->lines, row.lines) << row.what;
    // A zero-length clock step lets a start that was only requested take effect, so cueState
    // reflects it.
    for (TestMedia* m : cues) m->clockStep(0.0);
    std::vector<int> states;
    for (TestMedia* m : cues) states.push_back(m->cueState());
    EXPECT_EQ(states, row.started) << row.what;
  }
}

TEST(MediaCommands, CalibrationAction) {
  corvane::test::EngineSandbox sandbox;
  corvane::Engine engine("engine", sandbox.work, sandbox.documents);
  auto* proj = engine.addChild<corvane::Project>("project", false);
  auto* first = proj->addChild<project::Screen>("screen1");
  auto* second = proj->addChild<project::Screen>("screen2");
  auto* list = proj->addChild<project::CueList>("comp1");
  TestMedia* m = addMedia(*list, "media1", 10.0);
  jp::set(m->values(), "action.finish.type", "calibration");
  // "$[targets]" is a placeholder that the engine's expandPath resolves.
  jp::set(m->values(), "action.finish.zwf", "$[targets]/hall.zwf");
  m->runActions(2);  // an empty screen name means the first screen
  // The expected value comes from the same expandPath call, converted from wide text to UTF-8.
  const std::string expanded = nkx::str::toUtf8(engine.expandPath(L"$[targets]/hall.zwf"));
  // The screen receives the expanded path under "zwf-ext".
  EXPECT_EQ(jp::getString(first->values(), "zwf-ext", ""), expanded);
  // This guards against the check above passing merely because the raw text was stored unexpanded.
  EXPECT_NE(expanded, "$[targets]/hall.zwf");
  // A screen given as "$[screens]/<name>" picks that screen rather than the first one.
  jp::set(m->values(), "action.finish.screen", "$[screens]/screen2");
  jp::set(m->values(), "action.finish.zwf", "/calib/b.zwf");
  m->runActions(2);
  // A path without a placeholder reaches the screen unchanged.
  EXPECT_EQ(jp::getString(second->values(), "zwf-ext", ""), "/calib/b.zwf");
}

TEST(MediaCommands, ResetAndRename) {
  corvane::Group root(nullptr, "root");
  TestMedia* m = addMedia(root, "media1", 10.0);
  // The video size is what "reset" copies into the overscan values.
  jp::set(m->values(), "video.width", 1920);
  jp::set(m->values(), "video.height", 1080);
  for (const char* key : {"image.tl-x", "image.tl-y", "image.br-x", "image.br-y"}) {
    jp::set(m->values(), key, "12%");
  }
  // "reset" sets the four crop corners to "0" and the overscan to the video's width and height,
  // all as strings.
  EXPECT_TRUE(m->command("reset"));
  for (const char* key : {"image.tl-x", "image.tl-y", "image.br-x", "image.br-y"}) {
    EXPECT_EQ(jp::getString(m->values(), key, ""), "0") << key;
  }
  EXPECT_EQ(jp::getString(m->values(), "image.overscan-x", ""), "1920");
  EXPECT_EQ(jp::getString(m->values(), "image.overscan-y", ""), "1080");
  EXPECT_TRUE(m->command("other"));  // changes nothing, still true

  struct Row {
    json value;
    const char* name;
  };
  // A number or numeric string becomes "media" plus that number, and surrounding spaces are
  // ignored (" 3 " gives "media3"). A "." becomes "_". An empty string or null leaves the previous
  // name, so these rows depend on the "a.b" row before them.
  const Row rows[] = {{7, "media7"},      {"12", "media12"},   {"intro", "intro"},
                      {"a.b", "a_b"},     {"", "a_b"},         {json(), "a_b"},
                      {" 3 ", "media3"}};
  for (const Row& row : rows) {
    json target;
    // The handler returns true and copies the value into target unchanged, even when the name
    // stays the same.
    EXPECT_TRUE(m->onValueChange("_varname", target, row.value)) << row.value;
    EXPECT_EQ(target, row.value);
    EXPECT_EQ(m->name(), row.name) << row.value;
  }
}

}  // namespace
