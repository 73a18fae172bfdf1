// What a screen decides before it draws: canvas and place, overlay-message
// font size, draw order, the overlay message over time, and where present
// sends the canvas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/screen_plan.h"
#include "project/system.h"
#include "project_fixture.h"
#include "render/targets/target.h"

namespace corvane::project {
namespace {

// Owners are written straight into the System's output list by screen name: screenA owns output 0,
// screenB owns output 1 and screenC owns nothing. The update runs only after the owners and
// screenB's own size are set, and the cases then read the outputRect member as it stands.
TEST(ScreenPlan, CanvasAndPlaceFollowTheOwnedOutputs) {
  test::ProjectFixture f(test::sideBySide(), false);
  Screen* a = f.project->addChild<Screen>("screenA");
  Screen* b = f.project->addChild<Screen>("screenB");
  Screen* c = f.project->addChild<Screen>("screenC");
  json& list = f.project->findByPath<System>("system")->values()["output-list"];
  list[0]["owner"] = "screenA";
  list[1]["owner"] = "screenB";
  // Width and height are stored as strings. screenB keeps the place of its output at x 1920 but
  // draws on a 1280x720 canvas, while screenA, which has no size of its own, takes 1920x1080 from
  // its output.
  nkx::jpath::set(b->values(), "w", "1280");
  nkx::jpath::set(b->values(), "h", "720");
  f.project->update(0.0);

  struct Case {
    const char* name;
    Screen* screen;
    e_rect place;
    int w, h;
  } cases[] = {
      {"first output, size of the output", a, {0, 0, 1920, 1080}, 1920, 1080},
      {"second output, own size", b, {1920, 0, 1920, 1080}, 1280, 720},
      {"owns nothing", c, {0, 0, 0, 0}, 0, 0},
  };
  for (const Case& k : cases) {
    // SCOPED_TRACE tags every failing expectation in the loop with the case name.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.screen->outputRect, k.place);
    EXPECT_EQ(k.screen->getWidth(), k.w);
    EXPECT_EQ(k.screen->getHeight(), k.h);
  }
}

TEST(ScreenPlan, OverlayFontSize) {
  struct Case {
    int w, h, want;
  } cases[] = {{1920, 1080, 36}, {640, 480, 16}, {200, 200, 10}, {8000, 4000, 120}, {0, 1080, 0}};
  // The last case shows that a zero width gives a font size of 0, not a minimum size.
  for (const Case& k : cases) EXPECT_EQ(overlayFontSize(k.w, k.h), k.want) << k.w << "x" << k.h;
}

// Entries whose third value is 2 (the case names call them fading cues) come before every other
// entry and are ordered by z among themselves. The rest follow in ascending z. Entries with equal
// z keep their input order, so the sort is stable.
TEST(ScreenPlan, DrawOrder) {
  Obj a, b, c, d;
  struct Case {
    const char* name;
    std::vector<e_draw_entry> in;
    std::vector<Obj*> want;
  } cases[] = {
      {"ascending z", {{&a, 2, 0}, {&b, 0, 0}, {&c, 1, 0}}, {&b, &c, &a}},
      {"a fading cue first whatever its z", {{&a, 0, 1}, {&b, 5, 2}, {&c, 1, 0}}, {&b, &a, &c}},
      {"equal z keep their order", {{&a, 1, 0}, {&b, 1, 0}, {&c, 0, 0}, {&d, 1, 0}}, {&c, &a, &b, &d}},
      {"fading cues keep their z order", {{&a, 3, 2}, {&b, 1, 2}, {&c, 0, 0}}, {&b, &a, &c}},
  };
  for (const Case& k : cases) EXPECT_EQ(drawOrder(k.in), k.want) << k.name;
}

// With T = 3, 1.5 s elapsed leaves 1.5 s, shown as 2 seconds at full alpha. 2.5 s elapsed leaves
// 0.5 s, shown as 1 second at alpha 0.5. Once elapsed reaches T, the message is hidden. A T of 0
// also hides it, even at a negative elapsed time.
TEST(ScreenPlan, OverlayMessageCountsDownAndFades) {
  const std::vector<std::pair<std::string, int>> two = {{"127.0.0.1", 8123}, {"10.0.0.2", 8123}};
  struct Case {
    double T, elapsed;
    bool visible;
    int seconds;
    float alpha;
  } cases[] = {
      {3.0, 1.5, true, 2, 1.0f}, {3.0, 2.5, true, 1, 0.5f}, {3.0, 3.0, false, 0, 0.0f},
      {3.0, 7.0, false, 0, 0.0f}, {0.0, -1.0, false, 0, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "T " << k.T << " at " << k.elapsed);
    const e_overlay_message m = overlayMessage(k.T, k.elapsed, "2.0.0", &two);
    EXPECT_EQ(m.visible, k.visible);
    // Hidden messages are checked only for visibility; their text and alpha are not compared.
    if (!k.visible) continue;
    EXPECT_FLOAT_EQ(m.alpha, k.alpha);
    EXPECT_NE(m.text.find(fmt::format("Message dissapears in {} seconds\n", k.seconds)),
              std::string::npos);
  }
  // At elapsed 0 the whole text is pinned: the version, the full T as the countdown, and each
  // address written as host:port, joined by ", ".
  const e_overlay_message m = overlayMessage(3.0, 0.0, "2.0.0", &two);
  EXPECT_EQ(m.text,
            "CORVANE2 2.0.0\n\nMessage dissapears in 3 seconds\n\nShift+[Escape] to switch show "
            "mode\nDouble click display in background\n\nControl: 127.0.0.1:8123, 10.0.0.2:8123\n");
  // A null address list leaves the Control line out entirely.
  EXPECT_EQ(overlayMessage(3.0, 0.0, "2.0.0", nullptr).text.find("Control:"), std::string::npos);
}

// A target that writes down what it is asked to render.
class RecordingTarget : public Target {
 public:
  using Target::Target;
  // Each call becomes one line holding these values: whether a context was passed, the rectangle,
  // flags, texture, output index, the reserved value, matrix[0], and this target's own
  // zwfpar.inputGamma (0 when unset). The color is ignored, and every call reports success.
  bool render(void* context, const float* matrix, const float* color, float x, float y, float w,
              float h, int flags, unsigned texture, int index, int reserved) override {
    calls.push_back(fmt::format("{} {},{} {}x{} flags {} tex {} out {} {} m00 {} gamma {}",
                                context != nullptr, x, y, w, h, flags, texture, index, reserved,
                                matrix[0], nkx::jpath::getFloat(values(), "zwfpar.inputGamma", 0)));
    (void)color;
    return true;
  }
  std::vector<std::string> calls;
};

// The target has outputs (0,0,100,50) and (100,0,200,50). Narrowing the first output to zero width
// checks that present skips empty outputs. The find lambda records every path it is asked for and
// returns no target for "none".
TEST(ScreenPlan, PresentDispatch) {
  RecordingTarget target(nullptr, "t");
  target.addOutput(0, 0, 100, 50);
  target.addOutput(100, 0, 200, 50);
  target.setFirstOutput({0, 0, 0, 50});  // output 0 becomes 0 pixels wide
  std::vector<std::string> asked;
  auto find = [&](const std::string& path) -> Target* {
    asked.push_back(path);
    return path == "none" ? nullptr : &target;
  };
  int context = 0;
  const e_rect place{10, 20, 300, 200};

  // The values give both "zwf" and "zwf-ext", and only "ext" is looked up. The single render uses
  // output 1's rectangle, texture 7 and index 1. Its gamma of 1.5, read from the target's own
  // values, shows that the zwfpar passed to present reached the target.
  json v = {{"zwf", "plain"}, {"zwf-ext", "ext"}, {"zwfpar", {{"inputGamma", 1.5}}}};
  EXPECT_EQ(presentCanvas(v, place, &context, 7, find), e_present_kind::kTarget);
  EXPECT_EQ(asked, (std::vector<std::string>{"ext"}));  // "zwf-ext" wins
  ASSERT_EQ(target.calls.size(), 1u);                   // the empty output is skipped
  EXPECT_EQ(target.calls[0], "true 100,0 200x50 flags 0 tex 7 out 1 0 m00 0.01 gamma 1.5");

  // An empty path and a path with no target both fall back to the quad. A place of zero width
  // presents nothing, even though the path has a target.
  struct Case {
    const char* name;
    json values;
    e_rect place;
    e_present_kind want;
  } cases[] = {
      {"no path: the quad", {{"zwf", ""}}, place, e_present_kind::kQuad},
      {"no target for the path: the quad", {{"zwf", "none"}}, place, e_present_kind::kQuad},
      {"\"zwf\" alone", {{"zwf", "plain"}}, place, e_present_kind::kTarget},
      {"no output rectangle", {{"zwf", "plain"}}, {0, 0, 0, 1080}, e_present_kind::kNothing},
  };
  for (const Case& k : cases)
    EXPECT_EQ(presentCanvas(k.values, k.place, &context, 7, find), k.want) << k.name;
  // The last recorded lookup is "plain", so cases with only "zwf" look up that path.
  EXPECT_EQ(asked.back(), "plain");
}

}  // namespace
}  // namespace corvane::project
