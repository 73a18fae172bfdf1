/*
 * Builds and draws the output window's test pattern in immediate mode. testPatternBars places the
 * moving red bars from the window size and a phase. drawTestPattern draws a box for each display,
 * then those bars and two title lines, all in window pixels, and finally advances the caller's
 * phase by 10 for the next frame.
 */
#include "render/gl_thread/test_pattern.h"

#include "foundation/nkx/win/display_list.h"
#include "platform/gl/gl.h"
#include "render/gl/font.h"
#include "render/gl/text_cursor.h"
#include "render/gl_thread/pixel_matrix.h"

namespace corvane {

namespace {
constexpr int kBarSpacing = 500;
constexpr float kBarWidth = 16.0f;
}  // namespace

std::vector<e_test_bar> testPatternBars(int width, int height, std::int64_t phase) {
  std::vector<e_test_bar> bars;
  if (width <= 0 || height <= 0) return bars;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // Bars start every 500 px and wrap by the modulo; for height 1200 and phase 700 the horizontal
  // bars land at y 700, 0 and 500.
  for (int o = 0; o < height; o += kBarSpacing) {
    const auto y = static_cast<float>((o + phase) % height);
    bars.push_back({0.0f, y, w, kBarWidth});
  }
  for (int o = 0; o < width; o += kBarSpacing) {
    const auto x = static_cast<float>((o + phase) % width);
    bars.push_back({x, 0.0f, kBarWidth, h});
  }
  return bars;
}

void drawTestPattern(const e_test_pattern_scene& scene, std::int64_t& phase) {
  const int W = scene.width;
  const int H = scene.height;
  if (W <= 0 || H <= 0) return;
  // The matrix goes only to the two text cursors; the quads and lines below go through whatever
  // fixed-function projection is current.
  const e_matrix mvp = pixelMatrix(W, H);
  glUseProgram(0);  // immediate mode: no program of an earlier draw

  nkx::gl::TextCursor labels(scene.labelFont, mvp.data());
  nkx::gl::TextCursor title(scene.titleFont, mvp.data());
  labels.setColor(1, 1, 1, 1);
  title.setColor(1, 1, 1, 1);

  if (scene.displays != nullptr) {
    for (const nkx::win::e_display& d : scene.displays->displays) {
      // Display positions are desktop coordinates, so subtracting the window's left and top puts
      // each box in window pixels.
      const float dx = static_cast<float>(d.x - scene.left);
      const float dy = static_cast<float>(d.y - scene.top);
      const float dw = static_cast<float>(d.w);
      const float dh = static_cast<float>(d.h);
      glColor4f(0.0f, 0.0f, 0.0f, 0.3f);
      glBegin(GL_QUADS);
      glVertex2f(dx, dy);
      glVertex2f(dx + dw, dy);
      glVertex2f(dx + dw, dy + dh);
      glVertex2f(dx, dy + dh);
      glEnd();
      glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
      glBegin(GL_LINE_STRIP);
      glVertex2f(dx, dy);
      // The outline runs one pixel short on the right and bottom so it traces the box's last
      // column and row rather than the pixels just past it.
      glVertex2f(dx + dw - 1, dy);
      glVertex2f(dx + dw - 1, dy + dh - 1);
      glVertex2f(dx, dy + dh - 1);
      glVertex2f(dx, dy);
      glEnd();
      labels.moveTo(dx + 3, dy + 3);
      labels.printInline("{} {},{} {}x{}", d.name, d.x, d.y, d.w, d.h);
    }
  }

  glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
  glBegin(GL_QUADS);
  // Every bar goes into one GL_QUADS batch, each given as its four corners starting at the
  // top-left.
  for (const e_test_bar& b : testPatternBars(W, H, phase)) {
    glVertex2f(b.x, b.y);
    glVertex2f(b.x + b.w, b.y);
    glVertex2f(b.x + b.w, b.y + b.h);
    glVertex2f(b.x, b.y + b.h);
  }
  glEnd();

  title.setLineStart(100, 100);
  title.printLine("Main Target {}x{} ({},{} -> {},{})", W, H, scene.left, scene.top, scene.right,
                  scene.bottom);
  title.printLine("{} frames", scene.frames);

  phase += 10;
}

}  // namespace corvane
