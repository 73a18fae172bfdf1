#include "media/media_quad.h"

namespace corvane {

void cropCorners(const Media::e_crop& c, float w, float h, float scaleX, float scaleY,
                 float uuv[8]) {
  const float left = (c.flipH ? c.brX : c.tlX) / w * scaleX;
  const float right = (c.flipH ? c.tlX : c.brX) / w * scaleX;
  const float top = (c.flipV ? c.brY : c.tlY) / h * scaleY;
  const float bottom = (c.flipV ? c.tlY : c.brY) / h * scaleY;
  const float corners[8] = {left, top, right, top, left, bottom, right, bottom};
  for (int i = 0; i < 8; ++i) uuv[i] = corners[i];
}

void drawMediaQuad(nkx::glsl::Program& program, GLuint texture, GLuint vao, const float mvp[16],
                   float alpha, const float uuv[8], const Media::e_mapping& m, float w, float h) {
  glUseProgram(program.program());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glUniform2fv(program.getUniformLocation("uuv"), 4, uuv);
  glUniform1i(program.getUniformLocation("stex"), 0);
  glUniformMatrix4fv(program.getUniformLocation("mvp"), 1, GL_FALSE, mvp);
  // The fade goes into the alpha only: the screen's blending multiplies the
  // colour by it once. Scaling the colour by it as well would show an
  // opaque media at half fade at a quarter of its colour.
  glUniform4f(program.getUniformLocation("color"), 1.0f, 1.0f, 1.0f, alpha);
  // The quad the mapping step placed; before any mapping, the image itself.
  const bool mapped = m.quadW > 0.0f && m.quadH > 0.0f;
  glUniform2f(program.getUniformLocation("pos"), mapped ? m.quadX : 0.0f, mapped ? m.quadY : 0.0f);
  glUniform2f(program.getUniformLocation("size"), mapped ? m.quadW : w, mapped ? m.quadH : h);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void deleteRingTextures(nkx::mm::FrameQueue& ring) {
  ring.forEach([](nkx::mm::Frame& f) {
    if (f.texture.id != 0) glDeleteTextures(1, &f.texture.id);
    f.texture.id = 0;
  });
}

}  // namespace corvane
