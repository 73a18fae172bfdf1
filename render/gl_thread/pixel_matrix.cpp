/*
 * Loads the fixed-function projection with the same y-down pixel space that pixelMatrix builds.
 */
#include "render/gl_thread/pixel_matrix.h"

#include "platform/gl/gl.h"

namespace corvane {

void setLegacyPixelProjection(int w, int h) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glScalef(1.0f, 1.0f, 1.0f);
  glOrtho(0.0, static_cast<double>(w), static_cast<double>(h), 0.0, -1.0, 1.0);
}

}  // namespace corvane
