/*
 * Decompresses frame data into an RGBA8 picture with OpenGL compute shaders. build must run first
 * to make the three stage programs, each of them linked with the shared common shader.
 * initTextures then sizes the data buffer and the images for one picture size. Each decode uploads
 * the frame's bytes into the buffer and runs two dispatches: the first reads row data into the
 * bitfield image, and the second decodes blocks into the output image. Every step drains stale GL
 * errors first, so the error checked afterwards belongs to that step.
 */
#include "media/mh/notchlc/decompressor.h"

#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "foundation/nkx/win/message_box.h"
#include "media/mh/notchlc/shaders.h"
#include "platform/gl/gl.h"

namespace corvane::mh::notchLC {

namespace {

namespace nlc = nkx::mm::notchlc;

// The first pending GL error, the rest drained (bounded: a lost context
// keeps answering with an error).
GLenum takeGlError() {
  const GLenum first = glGetError();
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return first;
}

std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // A log length of 0 still gets one zeroed byte, so data() is always a valid, terminated string.
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
  return text.data();
}

std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
  return text.data();
}

GLuint compile(const char* source) {
  // Every stage here is a compute shader; the result of the compile is checked separately by
  // compiled().
  const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

bool compiled(GLuint shader) {
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  return ok == GL_TRUE;
}

// The stage linked with the common shader; 0 when it does not build.
GLuint linkStage(GLuint common, const char* source) {
  const GLuint stage = compile(source);
  if (!compiled(stage)) {
    nkx::win::messageBox("Error", "Failed to compile shader.");
    nkx::win::messageBox("Error", shaderLog(stage));
    glDeleteShader(stage);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, common);
  glAttachShader(program, stage);
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    nkx::win::messageBox("Error", "Failed to link program.");
    nkx::win::messageBox("Error", programLog(program));
  } else {
    glValidateProgram(program);
    glGetProgramiv(program, GL_VALIDATE_STATUS, &ok);
    if (ok != GL_TRUE) nkx::win::messageBox("Error", "Failed to validate program.");
  }
  // The shaders can be detached once the link has run, whatever its outcome, and this stage's
  // shader is then deleted; the common shader stays alive for the other stages.
  glDetachShader(program, common);
  glDetachShader(program, stage);
  glDeleteShader(stage);
  if (ok != GL_TRUE) {
    glDeleteProgram(program);
    program = 0;
  }
  return program;
}

void setUniform(GLuint program, const char* name, std::uint32_t value) {
  const GLint at = glGetUniformLocation(program, name);
  // Uniforms the program does not use get location -1 and are skipped. glUniform writes to the
  // program currently in use, so callers must call glUseProgram first.
  if (at >= 0) glUniform1ui(at, value);
}

void setUniforms(GLuint program, const nlc::e_layout& l) {
  setUniform(program, "LumaRowDataOffset", l.lumaRowDataOffset);
  setUniform(program, "LumaControlDataOffset", l.lumaControlDataOffset);
  setUniform(program, "ChromaOffsetDataOffset", l.chromaOffsetDataOffset);
  setUniform(program, "AlphaControlWordOffset", l.alphaControlWordOffset);
  setUniform(program, "ChromaDataOffset", l.chromaDataOffset);
  setUniform(program, "NumBlocksX", l.numBlocksX);
  setUniform(program, "NumBlocksY", l.numBlocksY);
  setUniform(program, "NumChromaBlocksX", l.numChromaBlocksX);
  setUniform(program, "NumChromaBlocksY", l.numChromaBlocksY);
  setUniform(program, "OutputArrangement", l.outputArrangement);
}

}  // namespace

void NotchLCDecompressorGPU_OpenGL::build() {
  const GLuint common = compile(shaders::common());
  // A failed common compile is only logged; each linkStage that follows still attaches it, and its
  // link fails there.
  if (!compiled(common)) nkx::log::error("Failed to compile common shader.");
  programs_[kReadBitfieldRowData] = linkStage(common, shaders::readBitfieldRowData());
  programs_[kDecodeLumaChromaBlocks] = linkStage(common, shaders::decodeLumaChromaBlocks());
  programs_[kDecodeLumaChromaAlphaBlocks] =
      linkStage(common, shaders::decodeLumaChromaAlphaBlocks());
  // The common shader is no longer needed after all three links, since linkStage has detached it
  // from each program.
  glDeleteShader(common);
  if (const GLenum e = takeGlError(); e != GL_NO_ERROR) {
    nkx::log::error("OpenGL error while initialising decompressor. (%d,%x)", int(e), unsigned(e));
  }
}

bool NotchLCDecompressorGPU_OpenGL::initTextures(int width, int height) {
  width_ = width;
  height_ = height;
  // Clears errors left over from earlier GL work, so that the check below reports this texture's
  // setup only.
  takeGlError();
  glGenTextures(1, &bitfield_);
  glBindTexture(GL_TEXTURE_2D, bitfield_);
  // One texel for every four pixels across and down, rounded up: a 1920x1080 picture gives a
  // 480x270 bitfield image.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RG32UI, (width + 3) >> 2, (height + 3) >> 2);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Image units 0, 1 and 2 hold the bitfield, the output and the data buffer; bindImages rebinds
  // the same three, because unit bindings are context-wide state.
  glBindImageTexture(0, bitfield_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RG32UI);
  if (const GLenum e = takeGlError(); e != GL_NO_ERROR) {
    nkx::log::error("OpenGL error while initialising textures. (1). (%d,%x)", int(e), unsigned(e));
    // A failed step returns with the names made so far still set; release deletes whatever is
    // non-zero.
    return false;
  }

  glGenTextures(1, &output_);
  glBindTexture(GL_TEXTURE_2D, output_);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindImageTexture(1, output_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  if (const GLenum e = takeGlError(); e != GL_NO_ERROR) {
    nkx::log::error("OpenGL error while initialising textures. (2). (%d,%x)", int(e), unsigned(e));
    return false;
  }

  // Four bytes a pixel, or what the block layout of a small picture needs.
  bufferSize_ = nlc::frameRoom(width, height);
  glGenBuffers(1, &buffer_);
  glBindBuffer(GL_TEXTURE_BUFFER, buffer_);
  // The buffer's storage is only reserved here; DecodeGPUStep fills it for each frame with
  // glBufferSubData.
  glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(bufferSize_), nullptr, GL_DYNAMIC_DRAW);
  glGenTextures(1, &bufferTexture_);
  glBindTexture(GL_TEXTURE_BUFFER, bufferTexture_);
  // The shaders read the buffer as 32-bit unsigned texels through this texture-buffer view.
  glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, buffer_);
  glBindTexture(GL_TEXTURE_BUFFER, 0);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  glBindImageTexture(2, bufferTexture_, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  if (const GLenum e = takeGlError(); e != GL_NO_ERROR) {
    nkx::log::error("OpenGL error while initialising textures. (%d,%x)", int(e), unsigned(e));
    return false;
  }
  return true;
}

void NotchLCDecompressorGPU_OpenGL::bindImages() const {
  glBindImageTexture(0, bitfield_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RG32UI);
  glBindImageTexture(1, output_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  glBindImageTexture(2, bufferTexture_, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
}

bool NotchLCDecompressorGPU_OpenGL::DecodeGPUStep(const std::uint8_t* frame, std::size_t size) {
  if (frame == nullptr || size < nlc::kHeaderSize) return false;
  // The width and height words are passed on to pick the layout; word 9 gives the byte count that
  // is actually uploaded.
  const std::uint32_t width = nlc::word(frame, 0);
  const std::uint32_t height = nlc::word(frame, 1);
  const bool alpha = nlc::hasAlpha(frame);
  const std::size_t used = nlc::word(frame, 9);
  // The worker checked the size against the buffer; a buffer that could not
  // be made takes nothing.
  if (used > size || used > bufferSize_ || buffer_ == 0) return false;
  takeGlError();
  glBindBuffer(GL_TEXTURE_BUFFER, buffer_);
  glBufferSubData(GL_TEXTURE_BUFFER, 0, static_cast<GLsizeiptr>(used), frame);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  if (const GLenum e = takeGlError(); e != GL_NO_ERROR) {
    nkx::log::error("OpenGL error in NotchLCDecompressorGPU_OpenGL::DecodeGPUStep. (%d,%x)", int(e),
                    unsigned(e));
    return false;
  }
  return DecompressInShader(width, height, alpha);
}

bool NotchLCDecompressorGPU_OpenGL::DecompressInShader(std::uint32_t width, std::uint32_t height,
                                                       bool alpha) {
  // The layout comes from the frame's own size and alpha flag and is kept so that lastLayout() can
  // report it.
  lastLayout_ = nlc::layoutFor(width, height, alpha);
  const nlc::e_layout& l = lastLayout_;
  takeGlError();

  glUseProgram(programs_[kReadBitfieldRowData]);
  setUniforms(programs_[kReadBitfieldRowData], l);
  // The barrier makes the bitfield written by this pass visible to the block pass that reads it
  // next.
  glDispatchCompute(l.rowGroups, 1, 1);
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);

  // The frame's alpha flag chooses which of the two block programs decodes it.
  const GLuint blocks = programs_[alpha ? kDecodeLumaChromaAlphaBlocks : kDecodeLumaChromaBlocks];
  glUseProgram(blocks);
  setUniforms(blocks, l);
  glDispatchCompute(l.blockGroupsX, l.blockGroupsY, 1);
  // The output is read next by a texture copy.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
  glUseProgram(0);

  if (const GLenum e = takeGlError(); e != GL_NO_ERROR) {
    nkx::log::error("OpenGL error in NotchLCDecompressorGPU_OpenGL::DecompressInShader. (%d,%x)",
                    int(e), unsigned(e));
    return false;
  }
  return true;
}

void NotchLCDecompressorGPU_OpenGL::release() {
  // Each name is zeroed after deletion, so a second release deletes nothing twice.
  for (unsigned& program : programs_) {
    if (program != 0) glDeleteProgram(program);
    program = 0;
  }
  for (unsigned* texture : {&bitfield_, &output_, &bufferTexture_}) {
    if (*texture != 0) glDeleteTextures(1, texture);
    *texture = 0;
  }
  if (buffer_ != 0) glDeleteBuffers(1, &buffer_);
  buffer_ = 0;
  // With the buffer and its size zeroed, DecodeGPUStep turns down any data until initTextures runs
  // again.
  bufferSize_ = 0;
}

}  // namespace corvane::mh::notchLC
