/*
 * Loads OpenGL entry points through GLEW for the thread's current context and checks them.
 * loadGlEntryPoints runs glewInit under a process-wide lock and clears pending GL errors. It then
 * rejects contexts below 4.3 using currentGlInfo, and names any entry point in kEntryPoints that
 * GLEW left null using missingGlEntryPoints. Each table entry pairs a function name with a lambda
 * that tests GLEW's pointer for it.
 */
#include "platform/gl/gl_loader.h"

#include "platform/gl/gl.h"

#include <fmt/format.h>

#include <mutex>

namespace corvane::platform::gl {

namespace {

// GLEW's function pointers are process-wide; two threads initialising at once
// would race on them.
std::mutex glewMutex;

// One needed entry point: its name without the gl prefix, which missingGlEntryPoints adds back,
// and a test of whether GLEW loaded it.
struct EntryPoint {
  const char* name;
  bool (*loaded)();
};

// Without a current context glGetError may answer an error for ever.
void clearGlErrors() {
  // Bounded at 32 reads so a context that keeps answering errors cannot hold the loop.
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Shaders, buffers, vertex arrays, textures (immutable storage, compressed
// upload, buffer textures), frame buffers, compute and image load/store, debug
// output, and the immediate-mode calls of the test pattern and the overlay.
const EntryPoint kEntryPoints[] = {
#define CV_ENTRY(fn) {#fn, [] { return __glew##fn != nullptr; }}
    CV_ENTRY(CreateShader), CV_ENTRY(ShaderSource), CV_ENTRY(CompileShader), CV_ENTRY(GetShaderiv),
    CV_ENTRY(GetShaderInfoLog), CV_ENTRY(DeleteShader), CV_ENTRY(CreateProgram), CV_ENTRY(AttachShader),
    CV_ENTRY(LinkProgram), CV_ENTRY(GetProgramiv), CV_ENTRY(GetProgramInfoLog), CV_ENTRY(UseProgram),
    CV_ENTRY(DeleteProgram), CV_ENTRY(GetUniformLocation), CV_ENTRY(Uniform1i), CV_ENTRY(Uniform1f),
    CV_ENTRY(Uniform2f), CV_ENTRY(Uniform4f), CV_ENTRY(Uniform4fv), CV_ENTRY(UniformMatrix4fv),
    CV_ENTRY(GenVertexArrays), CV_ENTRY(BindVertexArray), CV_ENTRY(DeleteVertexArrays),
    CV_ENTRY(GenBuffers), CV_ENTRY(BindBuffer), CV_ENTRY(BufferData), CV_ENTRY(BufferSubData),
    CV_ENTRY(DeleteBuffers), CV_ENTRY(MapBufferRange), CV_ENTRY(UnmapBuffer), CV_ENTRY(BindBufferBase),
    CV_ENTRY(VertexAttribPointer), CV_ENTRY(EnableVertexAttribArray), CV_ENTRY(ActiveTexture),
    CV_ENTRY(TexStorage2D), CV_ENTRY(CompressedTexSubImage2D), CV_ENTRY(TexBuffer),
    CV_ENTRY(GenerateMipmap), CV_ENTRY(GenFramebuffers), CV_ENTRY(BindFramebuffer),
    CV_ENTRY(FramebufferTexture2D), CV_ENTRY(CheckFramebufferStatus), CV_ENTRY(DeleteFramebuffers),
    CV_ENTRY(BlitFramebuffer), CV_ENTRY(DrawBuffers), CV_ENTRY(DispatchCompute), CV_ENTRY(MemoryBarrier),
    CV_ENTRY(BindImageTexture), CV_ENTRY(DebugMessageCallback), CV_ENTRY(BlendFuncSeparate),
#undef CV_ENTRY
};

}  // namespace

bool loadGlEntryPoints(std::string& error) {
  {
    std::lock_guard lock(glewMutex);
    // Makes GLEW look up every entry point, not only those of the extensions the driver
    // advertises.
    glewExperimental = GL_TRUE;
    const GLenum r = glewInit();
    // Any other GLEW answer ends loading with its numeric code and GLEW's message.
    if (r != GLEW_OK && r != GLEW_ERROR_NO_GLX_DISPLAY) {
      error = fmt::format("glewInit failed ({}: {})", r,
                          reinterpret_cast<const char*>(glewGetErrorString(r)));
      return false;
    }
  }
  // glewInit may leave GL_INVALID_ENUM behind (extension queries).
  clearGlErrors();
  const GlInfo info = currentGlInfo();
  // Compares major*10+minor: 4.3 gives 43 and 4.6 gives 46, while 3.3 gives 33 and fails; a failed
  // query leaves both at 0 and fails too.
  if (info.major * 10 + info.minor < 43) {
    error = fmt::format("OpenGL 4.3 needed, the context is \"{}\"", info.version);
    return false;
  }
  if (const auto missing = missingGlEntryPoints(); !missing.empty()) {
    std::string names;
    // Joins the names with commas, e.g. "glTexStorage2D, glDispatchCompute".
    for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
    error = "missing GL entry points: " + names;
    return false;
  }
  return true;
}

std::vector<std::string> missingGlEntryPoints() {
  std::vector<std::string> missing;
  for (const auto& e : kEntryPoints)
    if (!e.loaded()) missing.push_back(std::string("gl") + e.name);
  return missing;
}

GlInfo currentGlInfo() {
  GlInfo info;
  if (const auto* v = glGetString(GL_VERSION)) info.version = reinterpret_cast<const char*>(v);
  if (const auto* r = glGetString(GL_RENDERER)) info.renderer = reinterpret_cast<const char*>(r);
  glGetIntegerv(GL_MAJOR_VERSION, &info.major);
  glGetIntegerv(GL_MINOR_VERSION, &info.minor);
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  info.compatibility = (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  info.debug = (flags & GL_CONTEXT_FLAG_DEBUG_BIT) != 0;
  // Clears errors these queries may raise, such as GL_INVALID_ENUM for an enum the context does
  // not know, so they do not turn up in later error checks.
  clearGlErrors();
  return info;
}

}  // namespace corvane::platform::gl
