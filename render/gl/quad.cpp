/*
 * Holds the GLSL texts of a textured quad and the Program methods that build and draw it. drawQuad
 * builds on first use: buildQuadShader adds both stages, links, and only then creates an
 * attribute-less vertex array. Each draw sets every uniform, binds the texture to unit 0 and draws
 * a four-vertex strip whose corners come from gl_VertexID. The vertex shader fits, covers or
 * scales the texture, aligns, flips and maps it into an optional section; the fragment shader
 * samples inside the image and gives bg_color outside it.
 */
#include "render/gl/quad.h"

#include "render/glsl/program.h"

namespace nkx::gl {
namespace {

// Vertices come from gl_VertexID; the vertex array has no attributes.
constexpr const char* kQuadVertex = R"(#version 330 core
uniform mat4 mvp;
uniform vec2 pos = vec2(0.0, 0.0);
uniform vec2 size = vec2(0.0, 0.0);
uniform sampler2D stex;
uniform ivec2 align = ivec2(1, 1);
uniform int flags = 0;
uniform ivec2 section_pos = ivec2(0, 0);
uniform ivec2 section_size = ivec2(0, 0);
uniform float scale = 1.0;
uniform vec2 off = vec2(0.0, 0.0);

out vec2 uv;
out vec2 tuv;
flat out int vflags;

const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));

float alignShift(int a, float quad, float image) {
  if (a == 1) return quad / 2.0 - image / 2.0;
  if (a == 2) return quad - image;
  return 0.0;
}

void main() {
  vec2 c = corners[gl_VertexID & 3];
  vec2 v = c * size;
  vec2 texSize = vec2(textureSize(stex, 0));
  bool section = section_size.x > 0;
  vec2 tso = section ? vec2(section_size) : texSize;
  vec2 ratio = size / tso;
  vec2 ts = tso * (((flags & 1) != 0) ? max(ratio.x, ratio.y) : min(ratio.x, ratio.y));
  if ((flags & 2) != 0) ts = tso * scale;
  vec2 a = vec2(alignShift(align.x, size.x, ts.x), alignShift(align.y, size.y, ts.y));
  vec2 u = (v - a - off) / ts;
  if ((flags & 4) != 0) u.x = 1.0 - u.x;
  if ((flags & 8) != 0) u.y = 1.0 - u.y;
  vec2 t = section ? (vec2(section_pos) + vec2(section_size) * u) / texSize : u;
  if ((flags & 32) != 0) {
    u = c;
    t = c;
    if ((flags & 4) != 0) t.x = 1.0 - t.x;
    if ((flags & 8) != 0) t.y = 1.0 - t.y;
  }
  // Mosaic keeps the texture coordinate of the scaled image (already
  // flipped above; flipping again would undo the flip) and only drops the
  // inside-the-image test.
  if ((flags & 64) != 0) u = c;
  uv = u;
  tuv = t;
  vflags = flags;
  gl_Position = mvp * vec4(pos + c * size, 0.0, 1.0);
}
)";

// Mosaic wraps the texture coordinate with fract so the image repeats; otherwise a fragment whose
// uv leaves the unit square takes bg_color, transparent black by default. The nearest flag turns t
// into a texel index clamped to the texture's edge, and the result is scaled by color and op.
constexpr const char* kQuadFragment = R"(#version 330 core
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;
uniform vec4 bg_color = vec4(0.0, 0.0, 0.0, 0.0);
uniform sampler2D stex;

in vec2 uv;
in vec2 tuv;
flat in int vflags;
out vec4 fragColor;

vec4 sampleAt(vec2 t) {
  if ((vflags & 16) != 0) {
    ivec2 ts = textureSize(stex, 0);
    ivec2 p = clamp(ivec2(floor(t * vec2(ts))), ivec2(0, 0), ts - ivec2(1, 1));
    return texelFetch(stex, p, 0);
  }
  return texture(stex, t);
}

void main() {
  vec4 s;
  if ((vflags & 64) != 0) {
    s = sampleAt(fract(tuv));
  } else if (uv.x >= 0.0 && uv.x < 1.0 && uv.y >= 0.0 && uv.y < 1.0) {
    s = sampleAt(tuv);
  } else {
    s = bg_color;
  }
  fragColor = s * color * op;
}
)";

}  // namespace

const char* quadVertexShaderText() { return kQuadVertex; }
const char* quadFragmentShaderText() { return kQuadFragment; }

}  // namespace nkx::gl

namespace nkx::glsl {

bool Program::buildQuadShader() {
  addShader(nkx::gl::quadFragmentShaderText(), GL_FRAGMENT_SHADER);
  addShader(nkx::gl::quadVertexShaderText(), GL_VERTEX_SHADER);
  if (!Link()) return false;
  // Created only after a successful link, so a zero vertex array tells drawQuad that no build has
  // succeeded yet.
  glGenVertexArrays(1, &vertexArray_);
  return true;
}

bool Program::drawQuad(GLuint texture, const float mvp[16], float x, float y, float width,
                       float height, int flags, float scale, const float color[4], float op) {
  if (vertexArray_ == 0) {
    // A failed build is tried again on the next draw; start from no stages
    // so the retry does not pile up copies of the quad shaders.
    shaders_.clear();
    if (!buildQuadShader()) return false;
  }
  // Without a program object nothing is drawn, and the call still returns true.
  if (program_ == 0) return true;

  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glUniform1i(getUniformLocation("stex"), 0);
  glUniformMatrix4fv(getUniformLocation("mvp"), 1, GL_FALSE, mvp);
  glUniform2f(getUniformLocation("pos"), x, y);
  // Example with the default fit: size 200×100 and a 400×400 texture give ratios 0.5 and 0.25; fit
  // takes 0.25, so the image is 100×100 and the rest of the quad shows bg_color. kQuadCover takes
  // 0.5, a 200×200 image of which only the first half in y is shown.
  glUniform2f(getUniformLocation("size"), width, height);
  glUniform1i(getUniformLocation("flags"), flags);
  // Align 0 replaces the shader's centred default, so the image starts at the quad's corner; a
  // section size of 0 selects the whole texture.
  glUniform2i(getUniformLocation("align"), 0, 0);
  glUniform2i(getUniformLocation("section_pos"), 0, 0);
  glUniform2i(getUniformLocation("section_size"), 0, 0);
  glUniform1f(getUniformLocation("scale"), scale);
  glUniform1f(getUniformLocation("op"), op);
  glUniform2f(getUniformLocation("off"), 0.0f, 0.0f);
  // A null color leaves the colour uniform as this program last had it, white until first set.
  if (color != nullptr) glUniform4fv(getUniformLocation("color"), 1, color);

  glBindVertexArray(vertexArray_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  return true;
}

}  // namespace nkx::glsl
