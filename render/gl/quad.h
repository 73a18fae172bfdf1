#pragma once

// The textured quad is drawn by nkx::glsl::Program::buildQuadShader and
// nkx::glsl::Program::drawQuad (defined in quad.cpp); this header names the
// flag bits and gives the shader texts to tests and tools.
namespace nkx::gl {

enum QuadFlags : int {
  kQuadCover = 1,      // fill the quad, aspect kept (image cut)
  kQuadScale = 2,      // fixed scale instead of fitting; wins over cover
  kQuadFlipX = 4,
  kQuadFlipY = 8,
  kQuadNearest = 16,   // texelFetch instead of the linear filter
  kQuadStretch = 32,   // whole texture over the quad, aspect ignored
  kQuadMosaic = 64,    // tile the texture over the quad
};

const char* quadVertexShaderText();
const char* quadFragmentShaderText();

}  // namespace nkx::gl
