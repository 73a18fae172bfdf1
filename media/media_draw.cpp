// Drawing a media on its screen (GL thread, inside the screen's render):
// the gates, the scissor of the mapping rectangle, the alpha of the
// envelopes and the model matrix, then the handler's gl_draw.

#include <algorithm>

#include "media/draw_matrix.h"
#include "media/media.h"
#include "platform/gl/gl.h"
#include "project/screen.h"

namespace corvane {

bool Media::draw(const float mvp[16], int width, int height, float opacity) {
  drawnAlpha_ = 0.0f;
  if (mvp == nullptr || width < 1 || height < 1 || !(opacity > 0.0f)) return false;
  if (workerState() != kWorkerRunning || failed()) return false;
  if (cueList() != nullptr && cueState() == kCueIdle) return false;
  const e_mapping& m = mapping_;
  if (m.screen == nullptr) return false;
  // Nothing to place (an audio-only media on a field): the scale would
  // divide by zero.
  const int iw = getWidth();
  const int ih = getHeight();
  if (iw < 1 || ih < 1) return false;

  if (m.scissor) {
    glEnable(GL_SCISSOR_TEST);
    const int y = m.screen->getHeight() - m.rect.y - m.rect.h;
    glScissor(m.rect.x, y, std::max(0, m.rect.w), std::max(0, m.rect.h));
  }

  float alpha = static_cast<float>(getAlpha(envelopeTime()));
  // The outgoing cue of a crossfade stays opaque while the next one fades
  // in above it.
  if (alpha > 0.0f && cueList() != nullptr && cueState() == kCueLeaving && leavingCrossfade()) {
    alpha = 1.0f;
  }

  e_draw_geometry g;
  g.rectX = static_cast<float>(m.rect.x);
  g.rectY = static_cast<float>(m.rect.y);
  g.rectW = static_cast<float>(m.rect.w);
  g.rectH = static_cast<float>(m.rect.h);
  g.angle = m.angle;
  g.flipH = m.flipH;
  g.flipV = m.flipV;
  g.scaling = m.scaling;
  g.imageW = static_cast<float>(iw);
  g.imageH = static_cast<float>(ih);
  Mat4 in;
  std::copy(mvp, mvp + 16, in.begin());
  const Mat4 model = computeDrawMatrix(in, g);

  bool drawn = false;
  contained("gl_draw", [&] { drawn = gl_draw(model.data(), width, height, alpha); });
  if (drawn) drawnAlpha_ = alpha;
  if (m.scissor) glDisable(GL_SCISSOR_TEST);
  return drawn;
}

}  // namespace corvane
