#pragma once

// NotchLCDecompressorGPU_OpenGL: turns NotchLC frame data into an RGBA8
// picture on the GPU. Made for one picture size on the GL thread of the
// media that owns it, used by that thread only, released there.
//
//   build()            compiles the common shader and the three programs
//   initTextures(w, h) the bitfield and output images and the data buffer
//   DecodeGPUStep(..)  uploads one frame's data and decompresses it into the
//                      output texture
//
// Its messages go to the plain error log; shader build failures also to a
// message box, which never blocks.

#include <cstddef>
#include <cstdint>

#include "media/mm/notchlc/notchlc_frame.h"

namespace corvane::mh::notchLC {

class NotchLCDecompressorGPU_OpenGL {
 public:
  enum e_stage { kReadBitfieldRowData, kDecodeLumaChromaBlocks, kDecodeLumaChromaAlphaBlocks };

  NotchLCDecompressorGPU_OpenGL() = default;
  NotchLCDecompressorGPU_OpenGL(const NotchLCDecompressorGPU_OpenGL&) = delete;
  NotchLCDecompressorGPU_OpenGL& operator=(const NotchLCDecompressorGPU_OpenGL&) = delete;
  // Owns GL names: release() must have run on the GL thread.
  ~NotchLCDecompressorGPU_OpenGL() = default;

  void build();
  bool initTextures(int width, int height);
  // Binds the three images to units 0, 1 and 2.
  void bindImages() const;
  // Uploads size bytes of frame data and decompresses it; false (logged)
  // on a GL error.
  bool DecodeGPUStep(const std::uint8_t* frame, std::size_t size);
  bool DecompressInShader(std::uint32_t width, std::uint32_t height, bool alpha);
  // Deletes the programs, images and buffer.
  void release();

  unsigned program(e_stage stage) const { return programs_[stage]; }
  unsigned outputTexture() const { return output_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t bufferSize() const { return bufferSize_; }
  // The uniforms and dispatch sizes of the last DecompressInShader.
  const nkx::mm::notchlc::e_layout& lastLayout() const { return lastLayout_; }

 private:
  int width_ = 0;
  int height_ = 0;
  unsigned programs_[3] = {0, 0, 0};
  unsigned bitfield_ = 0;
  unsigned output_ = 0;
  unsigned buffer_ = 0;
  unsigned bufferTexture_ = 0;
  std::size_t bufferSize_ = 0;
  nkx::mm::notchlc::e_layout lastLayout_;
};

}  // namespace corvane::mh::notchLC
