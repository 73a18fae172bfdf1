/*
 * Draws one calibrated output. build compiles a shader pair and turns the output's grid into a
 * clip-space mesh whose vertices carry the grid's source coordinates and blend factor. It keeps
 * the GL names together with the EGL context that was current at the time. draw samples a caller's
 * texture, or a copy of the current viewport, through that mesh, scales each pixel by the
 * gamma-corrected blend and lifts the blacks, while SavedState puts back the GL state it touched.
 * The names are used and freed only in that context, and build and the destructor both go through
 * release.
 */
#include "platform/warp/lib/warper.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

namespace zwb {
namespace {

const char* const kVertexShader = R"(#version 330
layout(location = 0) in vec2 position;
layout(location = 1) in vec3 warp;
out vec2 uv;
out float blend;
void main() {
  uv = warp.xy;
  blend = warp.z;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// mix(y, 1 - y, bottomUp) with bottomUp 0 or 1 picks one or the other, flipping rows for
// bottom-first sources. The blend is raised to 1 / gamma, so blend 0.5 with gamma 2.2 scales the
// color by about 0.73. With dark and bright adjust both 0.5 the lift is black level times scale:
// black 0.02 maps color 0 to 0.02 and color 1 to 1.
const char* const kFragmentShader = R"(#version 330
in vec2 uv;
in float blend;
out vec4 color;
uniform sampler2D source;
uniform float bottomUp;
uniform float inputGamma;
uniform float blackLevel;
uniform float blackScale;
uniform float blackDarkAdjust;
uniform float blackBrightAdjust;
void main() {
  vec2 at = vec2(uv.x, mix(uv.y, 1.0 - uv.y, bottomUp));
  vec3 c = texture(source, at).rgb;
  float gamma = inputGamma > 0.0 ? inputGamma : 1.0;
  c *= pow(clamp(blend, 0.0, 1.0), 1.0 / gamma);
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  float lift = clamp(blackLevel * blackScale * 2.0 * mix(blackDarkAdjust, blackBrightAdjust, luma), 0.0, 1.0);
  color = vec4(lift + (1.0 - lift) * c, 1.0);
}
)";

// The order must match the uniforms_ indices that draw uses, 0 for source through 6 for
// blackBrightAdjust.
const char* const kUniformNames[7] = {"source",     "bottomUp",        "inputGamma",       "blackLevel",
                                      "blackScale", "blackDarkAdjust", "blackBrightAdjust"};

// Returns 0 on a failed compile, with the shader already deleted; the info log is not read.
GLuint compile(GLenum kind, const char* text) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  glDeleteShader(shader);
  return 0;
}

// The GL state a draw changes, put back as it was.
class SavedState {
 public:
  // Switching to unit 0 before reading the texture and sampler bindings saves those of the unit
  // that draw binds to; activeTexture_ keeps the unit that was active before.
  SavedState() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler_);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask_);
    for (int i = 0; i < 4; ++i) enabled_[i] = glIsEnabled(kCaps[i]);
  }
  ~SavedState() {
    // The caps are put back in kCaps order from enabled_.
    for (int i = 0; i < 4; ++i) (enabled_[i] ? glEnable : glDisable)(kCaps[i]);
    glColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
    // Unit 0 is still active here, so the texture and sampler go back onto it before the earlier
    // active unit is restored.
    glBindSampler(0, static_cast<GLuint>(sampler_));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
    glActiveTexture(static_cast<GLenum>(activeTexture_));
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    glUseProgram(static_cast<GLuint>(program_));
  }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  // These are the capabilities draw disables; enabled_ holds their earlier states in the same
  // order.
  static constexpr GLenum kCaps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_STENCIL_TEST};
  GLint program_ = 0, vertexArray_ = 0, activeTexture_ = GL_TEXTURE0, texture_ = 0, sampler_ = 0;
  GLboolean colorMask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLboolean enabled_[4] = {};
};

}  // namespace

WarpMesh::~WarpMesh() { release(); }

void WarpMesh::release() {
  // GL names belong to their context: freed only while it is current,
  // otherwise they go with the context.
  if (context_ != nullptr && eglGetCurrentContext() == context_) {
    if (program_ != 0) glDeleteProgram(program_);
    if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
    // glDeleteBuffers ignores zero names, so an unbuilt pair needs no check.
    glDeleteBuffers(2, buffers_);
    if (sampler_ != 0) glDeleteSamplers(1, &sampler_);
    if (copy_ != 0) glDeleteTextures(1, &copy_);
  }
  // Every field is cleared whether or not the names were freed, so built() is false afterwards.
  context_ = nullptr;
  program_ = vertexArray_ = sampler_ = copy_ = 0;
  buffers_[0] = buffers_[1] = 0;
  copyWidth_ = copyHeight_ = indexCount_ = 0;
}

ZWB_ERROR WarpMesh::build(const e_calibration_output& out) {
  // A rebuild first drops the names of the previous build.
  release();
  void* context = eglGetCurrentContext();
  if (context == EGL_NO_CONTEXT) return kErrorGl;
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  GLint linked = GL_FALSE;
  GLuint program = 0;
  if (vs != 0 && fs != 0) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
  }
  // Once the program is linked, deleting the shaders only flags them; they are freed together with
  // the program.
  if (vs != 0) glDeleteShader(vs);
  if (fs != 0) glDeleteShader(fs);
  if (linked != GL_TRUE) {
    if (program != 0) glDeleteProgram(program);
    return kErrorGl;
  }
  context_ = context;
  program_ = program;
  // A uniform the linker dropped gets location -1, and glUniform calls on -1 are ignored.
  for (int i = 0; i < 7; ++i) uniforms_[i] = glGetUniformLocation(program_, kUniformNames[i]);

  // Vertices: position (x, y in clip space) and (u, v, blend).
  const int columns = out.columns, rows = out.rows;
  std::vector<float> vertices;
  vertices.reserve(out.grid.size() * 5);
  // Grid point (r, c) goes to x = -1 + 2c / (columns - 1) and y = 1 - 2r / (rows - 1), so row 0 is
  // the top edge; with 3 columns x runs -1, 0, 1.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const e_grid_point& p = out.grid[static_cast<std::size_t>(r) * columns + c];
      vertices.insert(vertices.end(), {-1.0f + 2.0f * c / (columns - 1), 1.0f - 2.0f * r / (rows - 1), p.u, p.v,
                                       p.blend});
    }
  }
  std::vector<GLuint> indices;
  indices.reserve(static_cast<std::size_t>(columns - 1) * (rows - 1) * 6);
  // Two triangles per cell: a and b are its top corners, d and e the corners below them. With 3
  // columns the first cell gives 0, 3, 1 and 1, 3, 4.
  for (int r = 0; r + 1 < rows; ++r) {
    for (int c = 0; c + 1 < columns; ++c) {
      const GLuint a = static_cast<GLuint>(r * columns + c), b = a + 1;
      const GLuint d = static_cast<GLuint>(a + columns), e = d + 1;
      indices.insert(indices.end(), {a, d, b, b, d, e});
    }
  }
  // That is (columns - 1) x (rows - 1) cells times 6 indices.
  indexCount_ = static_cast<int>(indices.size());
  black_ = out.black;

  // The caller's vertex array and array buffer are saved and put back after setup; the element
  // buffer binding belongs to the vertex array, so restoring the array restores it.
  GLint vertexArray = 0, arrayBuffer = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glGenVertexArrays(1, &vertexArray_);
  glGenBuffers(2, buffers_);
  glBindVertexArray(vertexArray_);
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)), indices.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Each vertex is 5 floats: attribute 0 takes the first 2 at offset 0, and attribute 1 takes the
  // next 3 at byte offset 8.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                        reinterpret_cast<const void*>(2 * sizeof(float)));
  glBindVertexArray(static_cast<GLuint>(vertexArray));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));

  // The sampler overrides the drawn texture's own settings: linear filtering, and u and v outside
  // 0 to 1 clamp to the edge texels.
  glGenSamplers(1, &sampler_);
  glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return glGetError() == GL_NO_ERROR ? kOk : kErrorGl;
}

ZWB_ERROR WarpMesh::draw(std::int64_t texture, std::int32_t flags, const e_warp_parameters& p) {
  if (!built()) return kErrorState;
  // The mesh's names exist only in the context it was built in, so a different current context is
  // refused.
  if (eglGetCurrentContext() != context_) return kErrorGl;
  // The upper bound keeps the cast to GLuint exact; anything below kTextureBackBuffer is refused.
  if (texture < kTextureBackBuffer || texture > 0xffffffffLL) return kErrorParameter;
  // It is made before any state changes and restores them on every return from here on; it also
  // leaves unit 0 active.
  SavedState saved;
  GLuint source = static_cast<GLuint>(texture);
  bool bottomUp = (flags & kRenderBottomUp) != 0;
  if (texture == kTextureBackBuffer) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (copy_ == 0) glGenTextures(1, &copy_);
    glBindTexture(GL_TEXTURE_2D, copy_);
    // The copy texture is reallocated only when the viewport size changes, so a steady viewport
    // reuses it every frame.
    if (copyWidth_ != viewport[2] || copyHeight_ != viewport[3]) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, viewport[2], viewport[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      copyWidth_ = viewport[2];
      copyHeight_ = viewport[3];
    }
    // Copies from the read frame buffer, starting at the viewport's origin, into the texture's
    // corner.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, viewport[0], viewport[1], viewport[2], viewport[3]);
    source = copy_;
    bottomUp = true;  // a frame buffer's rows are bottom first
  }
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(program_);
  glUniform1i(uniforms_[0], 0);
  glUniform1f(uniforms_[1], bottomUp ? 1.0f : 0.0f);
  glUniform1f(uniforms_[2], p.inputGamma);
  glUniform1f(uniforms_[3], black_);
  glUniform1f(uniforms_[4], p.blackScale);
  glUniform1f(uniforms_[5], p.blackDarkAdjust);
  glUniform1f(uniforms_[6], p.blackBrightAdjust);
  // Binds to unit 0, which SavedState made active, matching the source uniform set to 0.
  glBindTexture(GL_TEXTURE_2D, source);
  glBindSampler(0, sampler_);
  glBindVertexArray(vertexArray_);
  // Draws into the current draw frame buffer and viewport.
  glDrawElements(GL_TRIANGLES, indexCount_, GL_UNSIGNED_INT, nullptr);
  return kOk;
}

}  // namespace zwb
