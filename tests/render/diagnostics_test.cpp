// The diagnostics overlay: its texts and layouts, and the overlay drawn by
// the Engine on a headless window with real OpenGL, its pixels read back
// (the backdrop, the log panel, the media panel the Right Ctrl selection
// shows, the timeline bar).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "media/mm/frame_queue.h"
#include "project/composition.h"
#include "project/project.h"
#include "project/timeline.h"
#include "render/gl_thread/diagnostics_text.h"
#include "render/gl_thread/pixel_matrix.h"
#include "render/render_frame_fixture.h"

namespace corvane {
namespace {

namespace pw = platform::window;
using test::Rgba;

// ---- texts -------------------------------------------------------------

TEST(DiagnosticsText, StateWords) {
  const struct {
    int state;
    const char* cue;
    const char* comp;
  } cases[] = {{0, "NONE", "STOP"},   {1, "PLAYING", "PLAYING"}, {2, "STOPPING", "PAUSED"},
               {3, "DEST", "STOP"},   {4, "----", "STOP"},       {-1, "----", "STOP"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(diag::cueStateName(c.state), c.cue) << c.state;
    EXPECT_STREQ(diag::compositionStateName(c.state), c.comp) << c.state;
  }
}

TEST(DiagnosticsText, CompositionKinds) {
  Obj root;
  auto* project = root.addChild<Project>("project", false);
  EXPECT_STREQ(diag::compositionKind(*project->addChild<project::Timeline>("t")), "TIMELINE");
  EXPECT_STREQ(diag::compositionKind(*project->addChild<project::Composition>("c")), "<<NONE>>");
}

TEST(DiagnosticsText, MediaLines) {
  diag::e_media_line m;
  m.playing = true;
  m.workerState = 10;
  m.cueState = 4;
  m.offset = 1.5;
  m.playTime = 2.25;
  m.audio = 0.125;
  m.duration = 30;
  m.sourceFile = "C:\\media\\clips/intro.mov";
  EXPECT_EQ(diag::mediaLine(m, false),
            "PLAYING    / rst=10 c_st=----     / off=  1.500 / ptime=  2.250 / apos=  0.125 / "
            "dur= 30.000 / src=intro.mov                      ");
  m.playing = false;
  m.cueState = 1;
  EXPECT_EQ(diag::mediaLine(m, true),
            "PAUSED     / rst=10 c_st=PLAYING  / off=  1.500 / ptime=  2.250 / acue=  0.125 / "
            "dur= 30.000 / src=intro.mov                     ");
}

TEST(DiagnosticsText, TimelineBarScale) {
  EXPECT_DOUBLE_EQ(diag::barX(2.5, 10), 125.0);
  EXPECT_DOUBLE_EQ(diag::barX(12.5, 10), 125.0);  // wraps at the duration
  EXPECT_DOUBLE_EQ(diag::barX(3, 0), 0.0);        // no bar is drawn for it
}

TEST(DiagnosticsText, LogRowsFitTheWindowNewestAtTheBottomAndFadeAtTheTop) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back("line " + std::to_string(i));
  lines.back() = "12:00 [ERROR] it broke";
  lines[98] = "12:00 [OK] [ERROR] first mark wins";

  const auto rows = diag::logRows(lines, 1080, 24);
  ASSERT_EQ(rows.size(), 46u);  // 1080 / 24 + 1
  EXPECT_EQ(rows[0].newest, 0u);
  EXPECT_DOUBLE_EQ(rows[0].y, 1056.0);
  EXPECT_FLOAT_EQ(rows[0].color[0], 1.0f);  // [ERROR]: red
  EXPECT_FLOAT_EQ(rows[0].color[1], 0.0f);
  EXPECT_FLOAT_EQ(rows[1].color[0], 0.0f);  // [OK]: green
  EXPECT_FLOAT_EQ(rows[1].color[1], 1.0f);
  EXPECT_FLOAT_EQ(rows[2].color[0], 0.7f);  // no mark: grey
  EXPECT_FLOAT_EQ(rows[0].color[3], 1.0f);
  EXPECT_DOUBLE_EQ(rows[45].y, -24.0);
  EXPECT_FLOAT_EQ(rows[45].color[3], 0.0f);  // above the top: gone
  // y = 72: 1 - (150 - 72) / 150.
  EXPECT_DOUBLE_EQ(rows[41].y, 72.0);
  EXPECT_NEAR(rows[41].color[3], 0.48f, 1e-6);

  EXPECT_EQ(diag::logRows({"a", "b"}, 1080, 24).size(), 2u);
  EXPECT_TRUE(diag::logRows(lines, 1080, 0).empty());
}

TEST(DiagnosticsText, RightCtrlCountsAPressOnce) {
  EXPECT_EQ(diag::nextSelection(0, false, true), 1);
  EXPECT_EQ(diag::nextSelection(1, true, true), 1);  // held
  EXPECT_EQ(diag::nextSelection(1, true, false), 1);
  EXPECT_EQ(diag::nextSelection(-1, false, true), 0);
}

// ---- the overlay on a real GL surface ----------------------------------

constexpr int kW = 2560;
constexpr int kH = 600;

std::vector<std::uint8_t> fontFile() {
  for (const char* path : {CORVANE_BINARY_DIR "/run/diagnostics-font.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    std::ifstream in(path, std::ios::binary);
    if (in) return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return {};
}

class DiagnosticsOverlay : public ::testing::Test {
 protected:
  DiagnosticsOverlay() : f(0, 0, kW, kH, {{0, "A", 0, 0, kW, kH, true}}) {}

  void SetUp() override {
    ASSERT_TRUE(f.ok);
    const std::vector<std::uint8_t> ttf = fontFile();
    ASSERT_FALSE(ttf.empty());
    for (auto [font, size] : {std::pair{&f.engine->diagnosticsFont24, 24}, std::pair{&f.engine->diagnosticsFont64, 64},
                              std::pair{&f.engine->diagnosticsFont18, 18}}) {
      *font = std::make_shared<nkx::gl::Font>();
      ASSERT_TRUE((*font)->create(ttf, "diagnostics-font.ttf", size));
    }
    keys(false, false);
  }
  void TearDown() override { keys(false, false); }

  static void keys(bool rightCtrl, bool capsLock) {
    pw::windowSystem().setKeyState(pw::VK_RCONTROL, rightCtrl, false);
    pw::windowSystem().setKeyState(pw::VK_CAPITAL, false, capsLock);
  }

  // A project with one timeline holding media of these durations.
  std::vector<Media*> addProject(const std::vector<double>& durations) {
    auto* project = f.engine->addChild<Project>("project", false);
    auto* comp = project->addChild<project::Timeline>("comp1");
    std::vector<Media*> media;
    for (std::size_t i = 0; i < durations.size(); ++i) {
      Media* m = comp->addChild<Media>("m" + std::to_string(i + 1));
      nkx::jpath::set(m->values(), "duration", durations[i]);
      nkx::jpath::set(m->values(), "source-file", "/clips/m" + std::to_string(i + 1) + ".mov");
      media.push_back(m);
    }
    return media;
  }

  // One overlay frame over a white window, as the render frame calls it.
  void frame() {
    glViewport(0, 0, kW, kH);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    setLegacyPixelProjection(kW, kH);
    const e_matrix mvp = pixelMatrix(kW, kH);
    f.engine->GL_drawDiagnostics(mvp.data(), kW, kH);
  }

  // Whether the media panel is drawn: its grey at the bottom of its strip.
  bool panelShown() const { return test::near(f.pixel(kW - 300, kH - 4), Rgba{74, 74, 74, 255}, 3); }

  test::FrameFixture f;
};

TEST_F(DiagnosticsOverlay, BackdropDimsTheOutputWithoutAProject) {
  frame();
  // White under black at 0.8.
  EXPECT_TRUE(test::near(f.pixel(kW / 2, kH - 4), Rgba{51, 51, 51, 255}, 3));
  EXPECT_TRUE(test::near(f.pixel(kW - 300, kH - 4), Rgba{51, 51, 51, 255}, 3));  // no media panel
  EXPECT_EQ(f.engine->selectedMedia, -1);
}

TEST_F(DiagnosticsOverlay, CapsLockDimsForTheLogPanel) {
  LogCapture::setCapturing(true);
  LogCapture::append("[OK] a captured line");
  keys(false, true);
  frame();
  // 51 under black at 0.4.
  EXPECT_TRUE(test::near(f.pixel(kW / 2, 4), Rgba{31, 31, 31, 255}, 3));
  LogCapture::setCapturing(false);
  LogCapture::clear();
}

TEST_F(DiagnosticsOverlay, RightCtrlSelectsTheNextMediaAndAfterTheLastNone) {
  const std::vector<Media*> media = addProject({0, 0, 0});
  // Key down (true) or up for each frame, the selection the frame ends
  // with and whether that frame showed a panel.
  const struct {
    bool down;
    int selected;
    bool panel;
  } steps[] = {
      {false, 0, true},   // the first media when the overlay opens
      {true, 1, true},    // pressed: the second from the next frame
      {true, 1, true},    // held: counts once
      {false, 1, true},
      {true, 2, true},    // the third
      {false, 2, true},
      {true, 3, true},    // past the last ...
      {false, -1, false}, // ... is none
      {true, 0, false},   // the next press: the first again
      {false, 0, true},
  };
  int i = 0;
  for (const auto& s : steps) {
    keys(s.down, false);
    frame();
    EXPECT_EQ(f.engine->selectedMedia, s.selected) << "step " << i;
    EXPECT_EQ(panelShown(), s.panel) << "step " << i;
    ++i;
  }
}

TEST_F(DiagnosticsOverlay, TimelineBarOnlyForAMediaWithADuration) {
  addProject({10, 0});
  f.engine->selectedMedia = -1;
  frame();
  // The bar's dark grey (500 pixels wide from x 2000, a line high less 2)
  // near its right end, where no text reaches: one bar, for m1 only.
  int bar = 0;
  for (int y = 100; y < kH; ++y)
    if (test::near(f.pixel(2495, y), Rgba{26, 26, 26, 255}, 3)) ++bar;
  EXPECT_EQ(bar, 24 - 2);
}

TEST_F(DiagnosticsOverlay, MediaPanelShowsEachRingFrameByItsState) {
  const std::vector<Media*> media = addProject({10});
  nkx::mm::FrameQueue& ring = media[0]->videoRing();
  ring.allocate(3);
  nkx::mm::Frame* taken = ring.takeFree();  // state 1
  nkx::mm::Frame* ready = ring.takeFree();
  ASSERT_TRUE(taken != nullptr && ready != nullptr);
  ring.publish(*ready, 0.1, 0.2, 0.0);  // state 2
  frame();
  // The squares, 16 pixels a side at x W - 590, one per ring line: yellow,
  // orange, and none for the free frame.
  int yellow = 0, orange = 0, other = 0;
  for (int y = 30; y < 200; ++y) {  // below the file name's line
    const Rgba p = f.pixel(kW - 582, y);
    if (test::near(p, Rgba{255, 255, 0, 255}, 3))
      ++yellow;
    else if (test::near(p, Rgba{255, 77, 0, 255}, 3))
      ++orange;
    else if (p[0] > 200)
      ++other;
  }
  EXPECT_EQ(yellow, 16);
  EXPECT_EQ(orange, 16);
  EXPECT_EQ(other, 0);
  ring.setState(*taken, nkx::mm::Frame::kFree);
}

}  // namespace
}  // namespace corvane
