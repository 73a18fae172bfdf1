#pragma once

// An Engine with a headless root output window whose GL context is current
// on the test's own thread, so a test calls GL_renderFrame itself, frame by
// frame, and reads the window's pixels back after it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/globals.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl.h"
#include "platform/gl/gl_loader.h"
#include "platform/window/headless_window_system.h"
#include "render/gl/font.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"
#include "support/engine_sandbox.h"

namespace corvane::test {

using Rgba = std::array<std::uint8_t, 4>;

struct FrameFixture {
  FrameFixture(int x, int y, int width, int height, const std::vector<platform::display::Monitor>& monitors)
      : w(width), h(height) {
    platform::window::setWindowSystem(std::make_unique<platform::window::HeadlessWindowSystem>());
    engine = std::make_unique<Engine>("engine", box.work, box.documents);
    engine->displays.enumerateFrom(monitors);
    engine->addChild<Globals>("global");
    auto* manager = engine->addChild<WindowManager>("window-manager", platform::window::HICON{0});
    root = manager->addChild<Window>("root-wnd");
    EXPECT_TRUE(root->create("Corvane2", {}));
    // As the main loop places it, turn after turn, until the exact rectangle stands.
    for (int i = 0; i < 11; ++i) root->setRect(x, y, width, height);
    engine->windowLeft = x;
    engine->windowTop = y;
    std::string why;
    auto context = platform::gl::EglContext::create(root->dc(), why);
    ok = context != nullptr && context->makeCurrent() && platform::gl::loadGlEntryPoints(why);
    EXPECT_TRUE(ok) << why;
    root->setGlContext(std::move(context));
  }
  ~FrameFixture() {
    nkx::gl::Font::releaseContextProgram();
    if (root->glContext() != nullptr) root->glContext()->releaseCurrent();
    root->setGlContext(nullptr);
    engine.reset();
    platform::window::setWindowSystem(nullptr);
  }
  FrameFixture(const FrameFixture&) = delete;
  FrameFixture& operator=(const FrameFixture&) = delete;

  void showTest(int n) { engine->getGlobals()["show-test"] = n; }

  // One pixel of the window, y from the top.
  Rgba pixel(int x, int y) const {
    Rgba out{};
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  EngineSandbox box;
  std::unique_ptr<Engine> engine;
  Window* root = nullptr;
  int w, h;
  bool ok = false;
};

inline bool near(const Rgba& a, const Rgba& b, int tolerance = 2) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

}  // namespace corvane::test
