// A screen's canvas on the output window, read back: media drawn in the z
// order of their fields, the canvas presented at the screen's place or
// through a display region of the window, a half transparent layer mixed
// into the canvas once and the canvas put on the window opaque.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "project/field.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "render/gl/quad.h"
#include "render/gl/texture.h"
#include "render/glsl/program.h"
#include "render/targets/zsys/manager.h"
#include "render_frame_fixture.h"

namespace corvane {
namespace {

using test::Rgba;
namespace jp = nkx::jpath;

// A media that paints its colour ("test.rgb") over its field's rectangle.
class SolidMedia : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::SolidMedia", "class corvane::Media")
  using Obj::Obj;
};

project::Field* fieldNamed(const Obj& media) {
  const Project* p = media.findParentExact<Project>();
  if (p == nullptr) return nullptr;
  std::string name = jp::getString(media.values(), "mapping.field", "");
  for (project::Field* f : p->getChildren<project::Field>())
    if (f->name() == name) return f;
  return nullptr;
}

struct SolidOps {
  SolidOps() {
    project::e_media_ops ops;
    ops.draw = [](Obj& m, const float*, int, int height, float) {
      const project::Field* f = fieldNamed(m);
      if (f == nullptr) return false;
      const json& rgb = m.values()["test"]["rgb"];
      glEnable(GL_SCISSOR_TEST);
      glScissor(f->rect.x, height - f->rect.y - f->rect.h, f->rect.w, f->rect.h);
      glClearColor(rgb[0].get<float>(), rgb[1].get<float>(), rgb[2].get<float>(), 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
      return true;
    };
    project::setMediaOps(ops);
  }
  ~SolidOps() { project::setMediaOps({}); }
};

// One 200 x 100 display, the default screen on it; the field "field1"
// covers the screen at z 0, "top" is (50, 10, 100, 30) at z 2. The media on
// "top" comes first in the composition, so only the z order puts it above.
struct ScreenScene {
  explicit ScreenScene(test::FrameFixture& f) {
    project = f.engine->addChild<Project>("project", true);
    screen = project->findByPath<project::Screen>("screen1");
    auto* top = project->addChild<project::Field>("top");
    jp::set(top->values(), "screen", "$[screens]/screen1");
    jp::set(top->values(), "box.entire-screen", false);
    jp::set(top->values(), "box.align", "TL");
    jp::set(top->values(), "box.x", "50");
    jp::set(top->values(), "box.y", "10");
    jp::set(top->values(), "box.w", "100");
    jp::set(top->values(), "box.h", "30");
    jp::set(top->values(), "box.z", "2");
    auto* comp = project->addChild<project::Timeline>("comp1");
    // A timeline lists its media last child first: "upper" is drawn last
    // only when the z order is kept.
    lower = comp->addChild<SolidMedia>("lower");
    jp::set(lower->values(), "mapping.field", "field1");
    jp::set(lower->values(), "test.rgb", json::array({0.0, 0.0, 1.0}));
    upper = comp->addChild<SolidMedia>("upper");
    jp::set(upper->values(), "mapping.field", "top");
    jp::set(upper->values(), "test.rgb", json::array({1.0, 0.0, 0.0}));
  }
  Project* project = nullptr;
  project::Screen* screen = nullptr;
  Obj* lower = nullptr;
  Obj* upper = nullptr;
};

const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

// The display and custom target handler, started, as the player has it.
void addDisplayTargets(test::FrameFixture& f) {
  f.engine->addChild<Obj>("target-manager")->addChild<th::zsys::Manager>("zsys")->start();
}

TEST(ScreenReadback, UpperFieldOnTopAtTheScreensPlace) {
  test::FrameFixture f(0, 0, 200, 100, {{0, "A", 0, 0, 200, 100, true}});
  ASSERT_TRUE(f.ok);
  SolidOps ops;
  ScreenScene scene(f);
  ASSERT_TRUE(f.engine->GL_renderFrame());

  ASSERT_NE(scene.screen->colorTexture(), 0u);
  ASSERT_EQ(scene.screen->drawnMedia().size(), 2u);
  EXPECT_EQ(scene.screen->drawnMedia()[1]->name(), "upper");
  EXPECT_EQ(f.pixel(100, 25), kRed) << "the z 2 field, above the other";
  EXPECT_EQ(f.pixel(100, 70), kBlue) << "below it, the z 0 field";
  EXPECT_EQ(f.pixel(10, 20), kBlue);

  // A later frame with the same size keeps its frame buffer.
  const unsigned fbo = scene.screen->frameBuffer();
  ASSERT_TRUE(f.engine->GL_renderFrame());
  EXPECT_EQ(scene.screen->frameBuffer(), fbo);
  EXPECT_EQ(f.pixel(100, 25), kRed);
}

TEST(ScreenReadback, PresentedThroughADisplayRegion) {
  test::FrameFixture f(0, 0, 200, 100, {{0, "A", 0, 0, 200, 100, true}});
  ASSERT_TRUE(f.ok);
  f.engine->clearColor = {0.0f, 1.0f, 0.0f, 1.0f};
  addDisplayTargets(f);
  SolidOps ops;
  ScreenScene scene(f);
  jp::set(scene.screen->values(), "zwf", "$[zsys]/[display]/right/100,50,100,50");
  ASSERT_TRUE(f.engine->GL_renderFrame());
  ASSERT_TRUE(f.engine->GL_renderFrame());  // the first frame opens the target

  const Rgba green{0, 255, 0, 255};
  EXPECT_EQ(f.pixel(50, 25), green) << "outside the region: the window's clear colour";
  EXPECT_EQ(f.pixel(95, 75), green);
  EXPECT_EQ(f.pixel(150, 45), green);
  // The canvas at half size inside (100, 50, 100, 50): blue all over, with
  // the red field (50, 10, 100, 30) at (125, 55, 50, 15) or mirrored.
  EXPECT_EQ(f.pixel(105, 52), kBlue);
  EXPECT_EQ(f.pixel(195, 97), kBlue);
  const bool redUpright = f.pixel(150, 62) == kRed;
  const bool redMirrored = f.pixel(150, 87) == kRed;
  EXPECT_TRUE(redUpright || redMirrored);
  EXPECT_EQ(f.pixel(110, 62), kBlue);
}

// Media that draw their colour ("test.rgba", alpha included) as a textured
// quad over their field, blended as the screen set it up, as the handlers do.
struct QuadOps {
  static inline std::optional<nkx::glsl::Program> program;

  QuadOps() {
    program.emplace();
    project::e_media_ops ops;
    ops.draw = [](Obj& m, const float* mvp, int, int, float) {
      const project::Field* f = fieldNamed(m);
      if (f == nullptr) return false;
      const json& c = m.values()["test"]["rgba"];
      const std::uint8_t texel[4] = {c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(),
                                     c[2].get<std::uint8_t>(), c[3].get<std::uint8_t>()};
      nkx::gl::Texture t;
      if (!t.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, texel, 4, 4)) return false;
      program->drawQuad(t.id, mvp, float(f->rect.x), float(f->rect.y), float(f->rect.w),
                        float(f->rect.h), nkx::gl::kQuadStretch, 1.0f, nullptr, 1.0f);
      glDeleteTextures(1, &t.id);
      return true;
    };
    project::setMediaOps(ops);
  }
  ~QuadOps() {
    project::setMediaOps({});
    program.reset();
  }
};

// White at alpha 128 over an opaque dark grey (64): 255 x 128/255 + 64 x
// 127/255 = 160 on the window, whether the canvas goes there as a quad or
// through a display region, and the canvas itself stays opaque. Mixed twice
// (the canvas's alpha of 0.75 blended in again) the window showed 120.
TEST(ScreenReadback, HalfTransparentLayerMixedOnce) {
  struct Case {
    const char* name;
    const char* target;  // the screen's "zwf": empty presents a quad
  } cases[] = {
      {"at the screen's place", ""},
      {"through a display region", "$[zsys]/[display]/whole/0,0,200,100"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::FrameFixture f(0, 0, 200, 100, {{0, "A", 0, 0, 200, 100, true}});
    ASSERT_TRUE(f.ok);  // the clear colour is opaque black
    addDisplayTargets(f);
    QuadOps ops;
    ScreenScene scene(f);
    jp::set(scene.lower->values(), "test.rgba", json::array({64, 64, 64, 255}));
    jp::set(scene.upper->values(), "test.rgba", json::array({255, 255, 255, 128}));
    jp::set(scene.screen->values(), "zwf", k.target);
    ASSERT_TRUE(f.engine->GL_renderFrame());
    ASSERT_TRUE(f.engine->GL_renderFrame());  // a target opens in the first frame

    // (100, 25) lies in the translucent field, (10, 80) below it only.
    EXPECT_TRUE(test::near(f.pixel(100, 25), {160, 160, 160, 255})) << "window " << int(f.pixel(100, 25)[0]);
    EXPECT_TRUE(test::near(f.pixel(10, 80), {64, 64, 64, 255})) << "the opaque layer alone";

    // The canvas holds the mixed colour at full alpha.
    Rgba canvas{};
    glBindFramebuffer(GL_FRAMEBUFFER, scene.screen->frameBuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(100, 100 - 1 - 25, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, canvas.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(test::near(canvas, {160, 160, 160, 255})) << "canvas " << int(canvas[0]);
    EXPECT_EQ(canvas[3], 255);
  }
}

}  // namespace
}  // namespace corvane
