#pragma once

// The textured quad a handler draws for its media (GL thread): the texture
// corners of the crop and the draw call with the uniforms every media
// program shares (uuv, stex, mvp, color, pos, size).

#include "media/media.h"
#include "platform/gl/gl.h"
#include "render/glsl/program.h"

namespace corvane {

// Texture corners (left top, right top, left bottom, right bottom) of the
// crop of a w x h image: u(x) = x / w * scaleX, v(y) = y / h * scaleY, the
// image flips swapping the sides.
void cropCorners(const Media::e_crop& crop, float w, float h, float scaleX, float scaleY,
                 float uuv[8]);

// Draws the quad of a w x h image with program and texture, alpha (the
// fade) in the alpha of "color" only, for the screen's blending: the
// mapping's quad when it has one, else the image itself; vao bound for the
// draw. Everything bound is unbound again.
void drawMediaQuad(nkx::glsl::Program& program, GLuint texture, GLuint vao, const float mvp[16],
                   float alpha, const float uuv[8], const Media::e_mapping& mapping, float w,
                   float h);

// Deletes the texture of every frame of a ring (GL thread; on_gl_stop).
void deleteRingTextures(nkx::mm::FrameQueue& ring);

}  // namespace corvane
