// A screen puts its canvas on the output window: through its calibration
// target ("zwf-ext" over "zwf"), once per output, or as one quad at its
// place among the outputs. GL thread, after every screen has rendered.
#include "engine/engine.h"
#include "foundation/nkx/str.h"
#include "project/screen.h"
#include "project/screen_gl.h"
#include "render/gl/quad.h"
#include "render/gl_thread/pixel_matrix.h"

namespace corvane::project {

bool Screen::present(void* context, int width, int height) {
  if (!gl_) gl_ = std::make_unique<e_gl>();
  Engine* engine = findEngine();
  if (gl_->engine == nullptr) gl_->engine = engine;
  if (gl_->quad.vertexArray() == 0 && !gl_->quadTried) {
    gl_->quadTried = true;
    gl_->quad.buildQuadShader();
  }
  const e_matrix window = pixelMatrix(width, height);
  glViewport(0, 0, width, height);
  // The canvas replaces what lies under it: its layers were mixed into it
  // already, by their alpha, and are not mixed with the window again.
  const bool blending = glIsEnabled(GL_BLEND) == GL_TRUE;
  glDisable(GL_BLEND);

  const e_present_kind kind =
      presentCanvas(values_, outputRect, context, gl_->color.id, [engine](const std::string& path) {
        if (engine == nullptr) return static_cast<Target*>(nullptr);
        return engine->getTarget(engine->expandPath(nkx::str::fromUtf8(path)));
      });
  if (kind == e_present_kind::kQuad)
    gl_->quad.drawQuad(gl_->color.id, window.data(), static_cast<float>(outputRect.x),
                       static_cast<float>(outputRect.y), static_cast<float>(outputRect.w),
                       static_cast<float>(outputRect.h),
                       nkx::gl::kQuadCover | nkx::gl::kQuadFlipY | nkx::gl::kQuadStretch, 1.0f,
                       nullptr, 1.0f);
  if (blending) glEnable(GL_BLEND);
  return true;
}

}  // namespace corvane::project
