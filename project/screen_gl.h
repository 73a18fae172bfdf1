#pragma once

// The GL objects of a screen's canvas (the screen's GL half only). They
// belong to the output window's context and are made and deleted on the
// GL thread.

#include <vector>

#include "platform/gl/gl.h"
#include "project/screen.h"
#include "render/gl/texture.h"
#include "render/glsl/program.h"

namespace corvane {
class Engine;
}

namespace corvane::project {

// GL names to delete together, on the GL thread.
struct e_gl_names {
  GLuint frameBuffer = 0;
  std::vector<GLuint> textures;
  std::vector<GLuint> programs;
  std::vector<GLuint> shaders;
  std::vector<GLuint> vertexArrays;

  bool empty() const {
    return frameBuffer == 0 && textures.empty() && programs.empty() && shaders.empty() &&
           vertexArrays.empty();
  }
  // Deletes every name (GL thread, the owning context current).
  void release() const;
};

struct Screen::e_gl {
  Engine* engine = nullptr;  // whose GL thread made the names
  GLuint frameBuffer = 0;
  nkx::gl::Texture color;
  nkx::gl::Texture depth;
  nkx::glsl::Program quad;
  bool quadTried = false;  // the quad program is built once; drawQuad retries a failure

  // Every name made so far.
  e_gl_names names() const;
  // Deletes the frame buffer and both textures (a size change).
  void dropCanvas();
};

}  // namespace corvane::project
