#pragma once

// One output's warp and blend drawn with OpenGL: the shader program and the
// grid mesh, built in the context current at build() and used in that
// context only.

#include <cstdint>

#include "platform/warp/lib/calibration.h"

namespace zwb {

struct e_warp_parameters {
  float inputGamma = 2.2f;
  float blackScale = 1.0f;
  float blackDarkAdjust = 0.5f;
  float blackBrightAdjust = 0.5f;
};

class WarpMesh {
 public:
  WarpMesh() = default;
  ~WarpMesh();
  WarpMesh(const WarpMesh&) = delete;
  WarpMesh& operator=(const WarpMesh&) = delete;

  // Builds the program and the mesh for the output in the current context.
  ZWB_ERROR build(const e_calibration_output& output);
  bool built() const { return program_ != 0; }
  // Draws `texture` (or, for kTextureBackBuffer, a copy of the current
  // viewport of the read frame buffer) into the current viewport and
  // restores the GL state it changed.
  ZWB_ERROR draw(std::int64_t texture, std::int32_t flags, const e_warp_parameters& p);

 private:
  void release();

  void* context_ = nullptr;  // the context the GL names belong to
  unsigned program_ = 0;
  unsigned vertexArray_ = 0;
  unsigned buffers_[2] = {0, 0};  // vertices, indices
  unsigned sampler_ = 0;
  unsigned copy_ = 0;  // the texture a back-buffer render copies into
  int copyWidth_ = 0;
  int copyHeight_ = 0;
  int indexCount_ = 0;
  float black_ = 0;
  int uniforms_[7] = {};
};

}  // namespace zwb
